// The PKI provider: configuration record and provider layout, folder stores, the validation
// table with its per-error override, private key files and chain splitting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <chrono>
#include <future>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crypto/opcua_securitypolicy.h"
#include "crypto_util.h"

using kt::Bytes;

// The record is passed between separately built code, so its layout is pinned slot by slot. Flags
// has 32 bits but Reserved still starts at the next pointer-sized slot; with 8-byte pointers that
// means Flags at 56 and Reserved at 64.
static_assert(offsetof(OpcUa_CertificateStoreConfiguration, PkiType) == 0, "PKI type first");
static_assert(offsetof(OpcUa_CertificateStoreConfiguration, TrustedCertificateFolder) == 1 * sizeof(void*), "2");
static_assert(offsetof(OpcUa_CertificateStoreConfiguration, TrustedCrlFolder) == 2 * sizeof(void*), "3");
static_assert(offsetof(OpcUa_CertificateStoreConfiguration, IssuerCertificateFolder) == 3 * sizeof(void*), "4");
static_assert(offsetof(OpcUa_CertificateStoreConfiguration, IssuerCrlFolder) == 4 * sizeof(void*), "5");
static_assert(offsetof(OpcUa_CertificateStoreConfiguration, VerifyOverride) == 5 * sizeof(void*), "6");
static_assert(offsetof(OpcUa_CertificateStoreConfiguration, OverrideContext) == 6 * sizeof(void*), "7");
static_assert(offsetof(OpcUa_CertificateStoreConfiguration, Flags) == 7 * sizeof(void*), "8");
static_assert(sizeof(OpcUa_CertificateStoreConfiguration::Flags) == 4, "flags are 32 bits");
static_assert(offsetof(OpcUa_CertificateStoreConfiguration, Reserved) == 8 * sizeof(void*), "9");
// Handle and the function pointers fill nine pointer-sized slots. The messages count from one, so
// offset 7 is entry 8. Adding or moving an entry changes the binary interface and stops the build
// here.
static_assert(sizeof(OpcUa_PKIProvider) == 9 * sizeof(void*), "nine entries");
static_assert(offsetof(OpcUa_PKIProvider, CloseCertificateStore) == 7 * sizeof(void*), "entry 8");
static_assert(offsetof(OpcUa_PKIProvider, SplitCertificateChain) == 8 * sizeof(void*), "entry 9");

namespace {

// Clear releases the texts with the stack's own allocator, so they have to come from
// OpcUa_Memory_Alloc; a literal or a std::string buffer would not do. The size includes the
// terminating null.
char* StackText(const std::string& text)
{
    char* copy = static_cast<char*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(text.size() + 1)));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

TEST(PkiConfiguration, InitializeZeroesAndClearFreesTheTexts)
{
    OpcUa_CertificateStoreConfiguration config;
    // Filled with a nonzero pattern first, so that a byte which Initialize leaves alone shows up
    // in the loop below, padding included.
    std::memset(&config, 0xA5, sizeof(config));
    OpcUa_CertificateStoreConfiguration_Initialize(&config);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&config);
    for (size_t i = 0; i < sizeof(config); ++i) ASSERT_EQ(0, bytes[i]) << i;

    config.PkiType = StackText("OpenSSL");
    config.TrustedCertificateFolder = StackText("/a");
    config.TrustedCrlFolder = StackText("/b");
    config.IssuerCertificateFolder = StackText("/c");
    config.IssuerCrlFolder = StackText("/d");
    config.Flags = 1;
    OpcUa_CertificateStoreConfiguration_Clear(&config);  // the leak checker sees a missed text
    // The pointers must be null afterwards, or the second Clear would free the same texts again.
    EXPECT_EQ(nullptr, config.PkiType);
    EXPECT_EQ(nullptr, config.IssuerCrlFolder);
    EXPECT_EQ(0u, config.Flags);
    OpcUa_CertificateStoreConfiguration_Clear(&config);  // twice is harmless
}

TEST(PkiProvider, CreatesByTypeAndSplitsWithoutAStore)
{
    OpcUa_CertificateStoreConfiguration config;
    OpcUa_CertificateStoreConfiguration_Initialize(&config);
    OpcUa_PKIProvider provider;
    Bytes chain = kt::ReadFile(kt::TestPki() + "/files/chain3.der");
    OpcUa_ByteString chainView = kt::View(chain);

    // "None" and a null type act alike: a provider is made and can split chains, but has no store
    // or key loading. Only "OpenSSL" offers those as well.
    for (const char* type : {"None", static_cast<const char*>(nullptr), "OpenSSL"})
    {
        SCOPED_TRACE(type ? type : "null");
        config.PkiType = const_cast<char*>(type);
        ASSERT_EQ(OpcUa_Good, OpcUa_PKIProvider_Create(&config, &provider));
        // The provider keeps a pointer to the caller's record and no copy. The record must
        // therefore outlive the provider, and changes made to it later are seen by the provider.
        EXPECT_EQ(&config, provider.Handle);
        OpcUa_UInt32 count = 0;
        OpcUa_ByteString* certs = nullptr;
        // Splitting takes no provider argument, so it works from the input alone, whatever the
        // type.
        ASSERT_EQ(OpcUa_Good, provider.SplitCertificateChain(&chainView, &count, &certs));
        EXPECT_EQ(3u, count);
        OpcUa_Memory_Free(certs);
        void* store = nullptr;
        OpcUa_StatusCode open = provider.OpenCertificateStore(&provider, &store);
        if (type != nullptr && std::strcmp(type, "OpenSSL") == 0)
        {
            // Folders unset: an empty store that trusts nothing.
            ASSERT_EQ(OpcUa_Good, open);
            Bytes cert = kt::Certificate("app2048");
            OpcUa_ByteString certView = kt::View(cert);
            EXPECT_EQ(OpcUa_BadCertificateUntrusted, provider.ValidateCertificate(&provider, &certView, store, nullptr));
            EXPECT_EQ(OpcUa_Good, provider.CloseCertificateStore(&provider, &store));
            // Closing takes the address of the store pointer and sets it to null, so the caller is
            // not left with a dangling handle.
            EXPECT_EQ(nullptr, store);
        }
        else
        {
            EXPECT_EQ(OpcUa_BadNotSupported, open);
            OpcUa_Key key;
            OpcUa_Key_Initialize(&key);
            EXPECT_EQ(OpcUa_BadNotSupported,
                      provider.LoadPrivateKeyFromFile(&provider, "/nonexistent", OpcUa_Crypto_Encoding_PEM, nullptr, &key));
        }
        EXPECT_EQ(OpcUa_Good, OpcUa_PKIProvider_Delete(&provider));
        // Delete also empties the function table, so a later call through the provider fails at
        // once on a null pointer.
        EXPECT_EQ(nullptr, provider.SplitCertificateChain);
    }
    // An unknown type is refused at creation, unlike "None", which creates a provider whose store
    // functions report BadNotSupported.
    config.PkiType = const_cast<char*>("Windows");
    EXPECT_EQ(OpcUa_BadNotSupported, OpcUa_PKIProvider_Create(&config, &provider));
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_PKIProvider_Create(nullptr, &provider));
}

// A store whose folders do not exist yet still opens, so an application can start before its
// folders have been set up. The issuer folders are left null by Initialize and are accepted as
// well.
TEST(PkiProvider, OpeningMissingFoldersGivesAnEmptyStore)
{
    OpcUa_CertificateStoreConfiguration config;
    OpcUa_CertificateStoreConfiguration_Initialize(&config);
    config.PkiType = const_cast<char*>("OpenSSL");
    config.TrustedCertificateFolder = const_cast<char*>("/nonexistent/trusted/certs");
    config.TrustedCrlFolder = const_cast<char*>("");
    OpcUa_PKIProvider provider;
    ASSERT_EQ(OpcUa_Good, OpcUa_PKIProvider_Create(&config, &provider));
    void* store = nullptr;
    ASSERT_EQ(OpcUa_Good, provider.OpenCertificateStore(&provider, &store));
    ASSERT_NE(nullptr, store);
    EXPECT_EQ(OpcUa_Good, provider.CloseCertificateStore(&provider, &store));
    // The first close set store to null, so the second one is a call without a store and is
    // reported as a bad argument.
    EXPECT_EQ(OpcUa_BadInvalidArgument, provider.CloseCertificateStore(&provider, &store));
}

// A store folder read item by item: every certificate of its DER and PEM files, hidden files and
// other content left out; a function that does not take an item skips the rest of that file.
TEST(PkiProvider, ReadFolderGivesEveryCertificateOfTheFolder)
{
    const std::string dir = kt::TempDir();
    const std::string folder = dir + "/certs";
    kt::Run("mkdir -p '" + folder + "'");
    const Bytes root = kt::Certificate("root");
    const Bytes middle = kt::Certificate("int");
    const Bytes leaf = kt::Certificate("app2048");
    kt::WriteFile(folder + "/root.der", root);
    // Two DER certificates back to back in one file, the form in which chains are sent.
    Bytes both = middle;
    both.insert(both.end(), leaf.begin(), leaf.end());
    kt::WriteFile(folder + "/both.der", both);
    // These two copies lie outside the folder being read. They only serve as input for the openssl
    // commands that make both.pem.
    kt::WriteFile(dir + "/int.der", middle);
    kt::WriteFile(dir + "/leaf.der", leaf);
    // The text line in front of the first PEM block has to be skipped by the reader, as tools
    // often write such notes into PEM files.
    ASSERT_EQ(0, kt::Run("(echo 'a note'; openssl x509 -inform DER -in '" + dir + "/int.der'; openssl x509 -inform DER -in '"
                         + dir + "/leaf.der') > '" + folder + "/both.pem'"));
    kt::WriteFile(folder + "/.hidden.der", leaf);
    // The name fits but the content is no certificate, so the reader must pass over this file
    // without failing the whole folder.
    kt::WriteFile(folder + "/junk.der", kt::Pattern(100, 7));

    // Passed as the context pointer, because the callback is a plain function pointer and its
    // lambda can capture nothing.
    struct Seen
    {
        std::vector<Bytes> items;
        bool takeOnlyRoot = false;
    };
    auto take = [](const OpcUa_Byte* der, OpcUa_UInt32 length, OpcUa_Void* context) -> int {
        auto* seen = static_cast<Seen*>(context);
        // The bytes are copied, so the comparison after the read does not depend on how long the
        // reader keeps its buffer.
        seen->items.emplace_back(der, der + length);
        // Nonzero asks for the next item of the file, zero skips the rest of it. With takeOnlyRoot
        // set, "int" as first item of both.der is recorded and refused, so the leaf behind it is
        // never offered.
        return !seen->takeOnlyRoot || seen->items.back() == kt::Certificate("root");
    };
    Seen seen;
    ASSERT_EQ(OpcUa_Good, OpcUa_PKIProvider_ReadFolder(folder.c_str(), OpcUa_False, take, &seen));
    // Five items: one from root.der, two from both.der and two from both.pem. Folder order is not
    // defined, so both lists are sorted before they are compared.
    std::vector<Bytes> expected{root, middle, leaf, middle, leaf};
    std::sort(seen.items.begin(), seen.items.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, seen.items);

    Seen first;
    first.takeOnlyRoot = true;
    ASSERT_EQ(OpcUa_Good, OpcUa_PKIProvider_ReadFolder(folder.c_str(), OpcUa_False, take, &first));
    EXPECT_EQ(3u, first.items.size()); // the root, and the first item of each two-item file

    Seen crls;
    ASSERT_EQ(OpcUa_Good, OpcUa_PKIProvider_ReadFolder(folder.c_str(), OpcUa_True, take, &crls));
    // Asked for revocation lists, the reader still offers root.der (one item) and both.der (two
    // items), which makes three. The certificate blocks in both.pem are of the other kind and give
    // none. A callback must therefore check what a DER item really is.
    EXPECT_EQ(3u, crls.items.size()) << "DER items are offered as they are, PEM blocks only of the kind asked";

    Seen none;
    // A missing folder and a null path count as empty: the call succeeds and the callback is not
    // called.
    EXPECT_EQ(OpcUa_Good, OpcUa_PKIProvider_ReadFolder((dir + "/missing").c_str(), OpcUa_False, take, &none));
    EXPECT_EQ(OpcUa_Good, OpcUa_PKIProvider_ReadFolder(nullptr, OpcUa_False, take, &none));
    EXPECT_TRUE(none.items.empty());
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_PKIProvider_ReadFolder(folder.c_str(), OpcUa_False, nullptr, nullptr));
    kt::Run("rm -rf '" + dir + "'");
}

// A FIFO, a socket and a folder named like certificates are skipped: opening the store and checking
// a certificate neither block on them nor lose the real certificate beside them.
TEST(PkiProvider, NonRegularFilesInAStoreAreSkippedWithoutBlocking)
{
    const std::string dir = kt::TempDir();
    const std::string trusted = dir + "/trusted/certs";
    // Creates the store folder and, within it, a folder that bears a certificate's name.
    kt::Run("mkdir -p '" + trusted + "/folder.der'");
    const Bytes cert = kt::Certificate("app2048");
    kt::WriteFile(trusted + "/app.der", cert);
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here. A store that opened it like a regular file would hang.
    ASSERT_EQ(0, mkfifo((trusted + "/fifo.der").c_str(), 0644));
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = trusted + "/socket.der";
    // sun_path is a short fixed array. The strict comparison leaves room for the terminating null
    // that strcpy writes, and a very long build path fails here with a clear message.
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)));

    OpcUa_CertificateStoreConfiguration config;
    OpcUa_CertificateStoreConfiguration_Initialize(&config);
    config.PkiType = const_cast<char*>("OpenSSL");
    config.TrustedCertificateFolder = const_cast<char*>(trusted.c_str());
    OpcUa_PKIProvider provider;
    ASSERT_EQ(OpcUa_Good, OpcUa_PKIProvider_Create(&config, &provider));
    // Runs in its own thread so that the test can give up waiting. The lambda refers to provider
    // and cert, which must stay alive until it has finished; check is declared after them and is
    // therefore destroyed first.
    auto check = std::async(std::launch::async, [&provider, &cert] {
        void* store = nullptr;
        OpcUa_StatusCode status = provider.OpenCertificateStore(&provider, &store);
        // Validating after opening covers both moments at which the store might read its folders.
        if (OpcUa_IsGood(status))
        {
            OpcUa_ByteString view = kt::View(cert);
            OpcUa_Int code = -1;
            status = provider.ValidateCertificate(&provider, &view, store, &code);
            provider.CloseCertificateStore(&provider, &store);
        }
        return status;
    });
    if (check.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    {
        // Unblock a reader stuck on the FIFO so that the test ends.
        const int writer = open((trusted + "/fifo.der").c_str(), O_WRONLY | O_NONBLOCK);
        // The open with O_NONBLOCK does not wait: without a reader it fails and writer is
        // negative. With one it succeeds, and closing it gives the reader end of file. This has to
        // come before FAIL returns, since the destructor of a future from std::async waits for its
        // thread.
        if (writer >= 0) close(writer);
        FAIL() << "the store blocked on a FIFO";
    }
    EXPECT_EQ(OpcUa_Good, check.get());
    close(sock);
    OpcUa_PKIProvider_Delete(&provider);
    kt::Run("rm -rf '" + dir + "'");
}

// ---------------------------------------------------------------- validation

struct Call
{
    // One call of the override, kept for comparison after the validation has returned.
    OpcUa_StatusCode error;
    OpcUa_UInt32 depth;
    // Not among the override's arguments: RecordingOverride asks the verify context for it.
    int opensslError;
    // A copy, as the view passed to the override is only borrowed.
    Bytes certificate;
};

// The override's memory and its script. calls lists the reported errors in order; answer decides
// on each of them, and when it is unset each error is accepted.
struct Recorder
{
    std::vector<Call> calls;
    std::function<OpcUa_StatusCode(OpcUa_StatusCode, OpcUa_UInt32)> answer;
};

// Called by the provider for each validation error it reports. It records the error and returns
// the verdict: OpcUa_BadContinue accepts this error and lets validation go on, another value
// refuses it. The details are fetched here because the verify context belongs to the validation in
// progress.
OpcUa_StatusCode RecordingOverride(OpcUa_Void* verifyContext, const OpcUa_ByteString* certificate,
                                   OpcUa_StatusCode error, OpcUa_UInt32 depth, OpcUa_Void* overrideContext)
{
    // The pointer is used without a check, so whoever installs this override must set
    // OverrideContext before an error can be reported.
    Recorder* recorder = static_cast<Recorder*>(overrideContext);
    Call call{error, depth, 0, kt::ToBytes(*certificate)};
    const OpcUa_CharA* text = nullptr;
    EXPECT_EQ(OpcUa_Good,
              OpcUa_P_OpenSSL_VerifyContext_GetCurrentErrorInformation(verifyContext, &call.opensslError, &text));
    EXPECT_NE(nullptr, text);
    EXPECT_GT(std::strlen(text), 0u);
    recorder->calls.push_back(call);
    return recorder->answer ? recorder->answer(error, depth) : OpcUa_BadContinue;
}

// Fixture with the "OpenSSL" provider over the four folders of the test PKI. The store is opened
// once per test, while flags, override and context are changed between validations:
// provider.Handle points to config, so what Validate writes there holds for the next call.
class Validation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pki = kt::TestPki();
        // The paths are kept in members because config only borrows their characters, which must
        // stay valid until TearDown is done.
        trusted = pki + "/pki/trusted/certs";
        trustedCrl = pki + "/pki/trusted/crl";
        issuers = pki + "/pki/issuers/certs";
        issuersCrl = pki + "/pki/issuers/crl";
        OpcUa_CertificateStoreConfiguration_Initialize(&config);
        config.PkiType = const_cast<char*>("OpenSSL");
        config.TrustedCertificateFolder = const_cast<char*>(trusted.c_str());
        config.TrustedCrlFolder = const_cast<char*>(trustedCrl.c_str());
        config.IssuerCertificateFolder = const_cast<char*>(issuers.c_str());
        config.IssuerCrlFolder = const_cast<char*>(issuersCrl.c_str());
        config.VerifyOverride = RecordingOverride;
        ASSERT_EQ(OpcUa_Good, OpcUa_PKIProvider_Create(&config, &provider));
        ASSERT_EQ(OpcUa_Good, provider.OpenCertificateStore(&provider, &store));
    }
    void TearDown() override
    {
        // gtest runs TearDown even if SetUp failed, and then the store may never have been opened.
        // The store is closed first, as this needs the provider's function table.
        if (store != nullptr) provider.CloseCertificateStore(&provider, &store);
        OpcUa_PKIProvider_Delete(&provider);
    }

    // Maps a table name to its file: "files/chain3" is read from files/chain3.der, while "app2048"
    // has no such prefix and comes from certs/app2048.der.
    Bytes Input(const std::string& name)
    {
        return name.rfind("files/", 0) == 0 ? kt::ReadFile(pki + "/" + name + ".der") : kt::Certificate(name);
    }

    // Validates with the recorder as override context (or no override at all).
    OpcUa_StatusCode Validate(const Bytes& cert, OpcUa_UInt32 flags, Recorder* recorder, int* code = nullptr)
    {
        config.Flags = flags;
        // Override and context are set or removed together, so RecordingOverride does not run with
        // a null recorder.
        config.VerifyOverride = recorder != nullptr ? RecordingOverride : nullptr;
        config.OverrideContext = recorder;
        OpcUa_ByteString view = kt::View(cert);
        // Starts at -1, so a provider that never wrote a code would fail the checks for 0.
        OpcUa_Int validationCode = -1;
        OpcUa_StatusCode status = provider.ValidateCertificate(&provider, &view, store, &validationCode);
        if (code != nullptr) *code = validationCode;
        return status;
    }

    std::string pki, trusted, trustedCrl, issuers, issuersCrl;
    OpcUa_CertificateStoreConfiguration config{};
    OpcUa_PKIProvider provider{};
    void* store = nullptr;
};

struct Expected
{
    // The depth counts up from the validated certificate: 0 is the leaf, 1 its issuer.
    OpcUa_StatusCode error;
    OpcUa_UInt32 depth;
};

struct ValidationCase
{
    const char* input;  // certs/<name>.der, or files/<name>.der
    OpcUa_UInt32 flags;
    // The result when nobody accepts the error, which covers both no override at all and an
    // override that refuses.
    OpcUa_StatusCode withoutOverride;
    std::vector<Expected> calls;  // when the override accepts every error
};

const OpcUa_UInt32 kRevocation = OPCUA_PKI_FLAG_CHECK_REVOCATION;

// Each row is validated three times: without override, with one that accepts each error and with
// one that refuses each. This ties the final status, the order and depth of the reported errors,
// and the stop at the first refusal to the same input.
TEST_F(Validation, Table)
{
    // Several inputs appear twice to show what the flag or a sent issuer changes. "sentchainleaf"
    // alone is incomplete; "files/sentchain" brings the issuer and is good with flags 0, but with
    // the revocation check its status is unknown. "revokedleaf" is likewise good as long as
    // revocation is not checked.
    const ValidationCase cases[] = {
        {"app2048", kRevocation, OpcUa_Good, {}},
        {"app1024", kRevocation, OpcUa_Good, {}},  // SHA-1 signature, 1024-bit key
        {"app4096", kRevocation, OpcUa_Good, {}},
        {"chainleaf", kRevocation, OpcUa_Good, {}},
        {"files/chain3", kRevocation, OpcUa_Good, {}},
        {"trustedleaf", kRevocation, OpcUa_Good, {}},  // trusted leaf, issuer only in the issuer folder
        {"untrusted", 0, OpcUa_BadCertificateUntrusted, {{OpcUa_BadCertificateUntrusted, 0}}},
        {"issueronlyleaf", kRevocation, OpcUa_BadCertificateUntrusted, {{OpcUa_BadCertificateUntrusted, 0}}},
        {"expired", 0, OpcUa_BadCertificateTimeInvalid, {{OpcUa_BadCertificateTimeInvalid, 0}}},
        {"notyetvalid", 0, OpcUa_BadCertificateTimeInvalid, {{OpcUa_BadCertificateTimeInvalid, 0}}},
        {"expiredissuerleaf", kRevocation, OpcUa_BadCertificateIssuerTimeInvalid,
         {{OpcUa_BadCertificateIssuerTimeInvalid, 1}}},
        {"orphanleaf", 0, OpcUa_BadCertificateChainIncomplete,
         {{OpcUa_BadCertificateChainIncomplete, 0}, {OpcUa_BadCertificateUntrusted, 0}}},
        {"sentchainleaf", 0, OpcUa_BadCertificateChainIncomplete,
         {{OpcUa_BadCertificateChainIncomplete, 0}, {OpcUa_BadCertificateUntrusted, 0}}},
        {"files/sentchain", 0, OpcUa_Good, {}},  // the issuer sent along completes the chain
        {"files/sentchain", kRevocation, OpcUa_BadCertificateRevocationUnknown,
         {{OpcUa_BadCertificateRevocationUnknown, 0}}},
        {"revokedleaf", kRevocation, OpcUa_BadCertificateRevoked, {{OpcUa_BadCertificateRevoked, 0}}},
        {"revokedleaf", 0, OpcUa_Good, {}},
        {"revokedissuerleaf", kRevocation, OpcUa_BadCertificateIssuerRevoked, {{OpcUa_BadCertificateIssuerRevoked, 1}}},
        {"nocrlleaf", kRevocation, OpcUa_BadCertificateRevocationUnknown, {{OpcUa_BadCertificateRevocationUnknown, 0}}},
        {"nocrlleaf", 0, OpcUa_Good, {}},
        {"issuernocrlleaf", kRevocation, OpcUa_BadCertificateIssuerRevocationUnknown,
         {{OpcUa_BadCertificateIssuerRevocationUnknown, 1}}},
        {"badusage", 0, OpcUa_BadCertificateUseNotAllowed, {{OpcUa_BadCertificateUseNotAllowed, 0}}},
        {"nosignleaf", 0, OpcUa_BadCertificateIssuerUseNotAllowed, {{OpcUa_BadCertificateIssuerUseNotAllowed, 1}}},
    };
    for (const ValidationCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.input) + " flags " + std::to_string(c.flags));
        Bytes cert = Input(c.input);
        int code = -1;
        EXPECT_EQ(c.withoutOverride, Validate(cert, c.flags, nullptr, &code));
        // The validation code has to agree with the status: zero exactly when the result is Good.
        EXPECT_EQ(c.withoutOverride == OpcUa_Good, code == 0);

        // With answer unset, RecordingOverride returns OpcUa_BadContinue. For "orphanleaf" the
        // recorder then sees two errors at depth 0, the incomplete chain and after it the missing
        // trust, and the result is still Good.
        Recorder all;  // accepts everything
        EXPECT_EQ(OpcUa_Good, Validate(cert, c.flags, &all, &code));
        // An error that was accepted must not remain in the code either.
        EXPECT_EQ(0, code);
        std::string seen;
        for (const Call& call : all.calls)
            seen += " (" + std::to_string(call.opensslError) + " @" + std::to_string(call.depth) + ")";
        // Stops the test on a different count, because the loop below uses the same index for both
        // lists.
        ASSERT_EQ(c.calls.size(), all.calls.size()) << "OpenSSL errors:" << seen;
        for (size_t i = 0; i < c.calls.size(); ++i)
        {
            EXPECT_EQ(c.calls[i].error, all.calls[i].error) << i;
            EXPECT_EQ(c.calls[i].depth, all.calls[i].depth) << i;
        }

        Recorder none;  // refuses everything: the first error ends it after one call
        // OpcUa_Good does not mean "go on" here: only OpcUa_BadContinue accepts, so this answer
        // refuses the error and the original status is returned.
        none.answer = [](OpcUa_StatusCode, OpcUa_UInt32) { return OpcUa_Good; };
        EXPECT_EQ(c.withoutOverride, Validate(cert, c.flags, &none));
        // For "orphanleaf" this is one call where the accepting recorder had two: after the
        // refusal the second error is not reported.
        EXPECT_EQ(c.calls.empty() ? 0u : 1u, none.calls.size());
    }
}

// A certificate of the trusted folder makes its chain trusted although the self-signed
// authority above it is trusted by nobody (the peer sends it); building the chain, signatures,
// validity and the revocation of every certificate are still checked.
TEST_F(Validation, TrustedCertificateUnderUntrustedAuthorityTable)
{
    struct Case
    {
        const char* input;
        OpcUa_UInt32 flags;
        OpcUa_StatusCode expected;
    };
    // Rows with the same input and different flags separate trust from revocation.
    // "files/sentrevokedca" is Good with flags 0, since the trusted leaf anchors the chain, and
    // becomes BadCertificateIssuerRevoked with kRevocation. A leaf that is trusted directly thus
    // does not switch off the checks on the authority above it.
    const Case cases[] = {
        // trusted leaf, its authority sent along and in no folder
        {"files/sentca", kRevocation, OpcUa_Good},
        {"files/sentca", 0, OpcUa_Good},
        // trusted leaf, its authority only in the issuer folder
        {"trustedleaf", kRevocation, OpcUa_Good},
        // trusted leaf under a trusted root
        {"bothtrustedleaf", kRevocation, OpcUa_Good},
        // nothing trusted
        {"files/untrustedsentca", 0, OpcUa_BadCertificateUntrusted},
        {"files/untrustedsentca", kRevocation, OpcUa_BadCertificateUntrusted},
        // the untrusted authority revoked itself
        {"files/sentrevokedca", kRevocation, OpcUa_BadCertificateIssuerRevoked},
        {"files/sentrevokedca", 0, OpcUa_Good},
        // no revocation list of the authority for the leaf, or for the intermediate
        {"files/sentnocrlca", kRevocation, OpcUa_BadCertificateRevocationUnknown},
        {"files/sentnocrlint", kRevocation, OpcUa_BadCertificateIssuerRevocationUnknown},
        {"files/sentnocrlint", 0, OpcUa_Good},
        // the untrusted authority has expired
        {"files/sentexpiredca", 0, OpcUa_BadCertificateIssuerTimeInvalid},
        // the authority is missing: sent neither alone nor above a sent intermediate
        {"missingcaleaf", 0, OpcUa_BadCertificateChainIncomplete},
        {"files/missingroot", 0, OpcUa_BadCertificateChainIncomplete},
        // a trusted intermediate whose root only the peer sends (with or without the intermediate)
        {"files/trustedint", kRevocation, OpcUa_Good},
        {"files/trustedint", 0, OpcUa_Good},
        {"files/trustedintnoint", kRevocation, OpcUa_Good},
        // ... revoked by that root, the root without revocation list, the root expired
        {"files/revokedtrustedint", kRevocation, OpcUa_BadCertificateIssuerRevoked},
        {"files/revokedtrustedint", 0, OpcUa_Good},
        {"files/nocrltrustedint", kRevocation, OpcUa_BadCertificateIssuerRevocationUnknown},
        {"files/nocrltrustedint", 0, OpcUa_Good},
        {"files/expiredroottrustedint", 0, OpcUa_BadCertificateIssuerTimeInvalid},
        // an intermediate of the issuer folder only, under a sent root: complete, untrusted
        {"files/sentrootissuer", kRevocation, OpcUa_BadCertificateUntrusted},
        {"files/sentrootissuer", 0, OpcUa_BadCertificateUntrusted},
        // the peer sends a root that did not issue the trusted intermediate
        {"files/trustedintwrongroot", 0, OpcUa_BadCertificateChainIncomplete},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.input) + " flags " + std::to_string(c.flags));
        const Bytes cert = Input(c.input);
        int code = -1;
        EXPECT_EQ(c.expected, Validate(cert, c.flags, nullptr, &code));
        EXPECT_EQ(c.expected == OpcUa_Good, code == 0) << code;

        // The application hears of an error only where the result is one.
        Recorder refuse;
        // Refuses each error, so a passed-over one that still reached the application would turn a
        // Good row into a failure.
        refuse.answer = [](OpcUa_StatusCode, OpcUa_UInt32) { return OpcUa_Good; };
        EXPECT_EQ(c.expected, Validate(cert, c.flags, &refuse));
        // "files/sentca" expects no call although its authority is in no folder: the missing trust
        // in that authority must not be reported when the leaf is trusted itself. Failing rows
        // expect one call, as the refusal ends the validation.
        EXPECT_EQ(c.expected == OpcUa_Good ? 0u : 1u, refuse.calls.size());
        if (!refuse.calls.empty())
        {
            EXPECT_EQ(c.expected, refuse.calls[0].error);
        }
    }
}

TEST_F(Validation, AcceptingOneErrorAcceptsNoOther)
{
    // The orphan's chain is incomplete and, without an anchor, untrusted: accepting the
    // first still fails on the second.
    Bytes orphan = Input("orphanleaf");
    // For the orphan the first call gets BadContinue for the incomplete chain, the second gets
    // Good for the missing trust, and that second error becomes the result.
    Recorder incompleteOnly;
    incompleteOnly.answer = [](OpcUa_StatusCode error, OpcUa_UInt32) {
        return error == OpcUa_BadCertificateChainIncomplete ? OpcUa_BadContinue : OpcUa_Good;
    };
    EXPECT_EQ(OpcUa_BadCertificateUntrusted, Validate(orphan, 0, &incompleteOnly));

    // Accepting an expiry does not accept a revocation.
    Recorder timeOnly;
    // Accepts only the time error of the validated certificate itself. The issuer's expiry has its
    // own status code, so the "expiredissuerleaf" check below still fails with this recorder.
    timeOnly.answer = [](OpcUa_StatusCode error, OpcUa_UInt32) {
        return error == OpcUa_BadCertificateTimeInvalid ? OpcUa_BadContinue : OpcUa_Good;
    };
    EXPECT_EQ(OpcUa_Good, Validate(Input("expired"), 0, &timeOnly));
    EXPECT_EQ(OpcUa_BadCertificateRevoked, Validate(Input("revokedleaf"), kRevocation, &timeOnly));
    EXPECT_EQ(OpcUa_BadCertificateIssuerTimeInvalid, Validate(Input("expiredissuerleaf"), kRevocation, &timeOnly));

    // Only the exact answer value accepts: another Bad code or Good does not.
    for (OpcUa_StatusCode answer : {OpcUa_Good, OpcUa_Bad, OpcUa_BadContinue | 0x0400u, 0xA00B0000u})
    {
        Recorder r;
        r.answer = [answer](OpcUa_StatusCode, OpcUa_UInt32) { return answer; };
        // The comparison covers the whole 32-bit value. BadContinue with an additional low bit set
        // is a different answer and refuses, so the certificate stays untrusted.
        EXPECT_EQ(answer == OpcUa_BadContinue ? OpcUa_Good : OpcUa_BadCertificateUntrusted,
                  Validate(Input("untrusted"), 0, &r))
            << std::hex << answer;
    }
}

// The override has to receive the certificate the error is about, which is not always the one
// being validated; an application that shows it to a user relies on this.
TEST_F(Validation, OverrideSeesTheCertificateAtTheErrorDepth)
{
    Recorder r;
    ASSERT_EQ(OpcUa_Good, Validate(Input("revokedissuerleaf"), kRevocation, &r));
    ASSERT_EQ(1u, r.calls.size());
    // The leaf was validated, but the error lies at depth 1, so the override gets the revoked
    // intermediate.
    EXPECT_EQ(Input("revokedint"), r.calls[0].certificate);
    EXPECT_EQ(23, r.calls[0].opensslError);  // certificate revoked

    Recorder e;
    ASSERT_EQ(OpcUa_Good, Validate(Input("expired"), 0, &e));
    ASSERT_EQ(1u, e.calls.size());
    EXPECT_EQ(Input("expired"), e.calls[0].certificate);
    EXPECT_EQ(10, e.calls[0].opensslError);  // certificate has expired
    int code = 0;
    EXPECT_EQ(OpcUa_BadCertificateTimeInvalid, Validate(Input("expired"), 0, nullptr, &code));
    // Without an override the caller gets the same OpenSSL error number through the validation
    // code that the override could query before.
    EXPECT_EQ(10, code);
}

TEST_F(Validation, OverrideContextIsReadAtEachValidation)
{
    // The caller may set the context after the provider was made (and clear it afterwards).
    Recorder r;
    // SetUp created the provider with a null context and RecordingOverride installed. The single
    // recorded call shows that the pointer is taken from config during validation and was not
    // copied at creation. This also exercises a null pointer for the validation code.
    config.OverrideContext = &r;
    Bytes cert = Input("untrusted");
    OpcUa_ByteString view = kt::View(cert);
    EXPECT_EQ(OpcUa_Good, provider.ValidateCertificate(&provider, &view, store, nullptr));
    EXPECT_EQ(1u, r.calls.size());
}

// Input that cannot be parsed fails before there is a chain to verify. The override is not asked,
// so even a recorder that accepts each error cannot turn such input into a valid certificate.
TEST_F(Validation, GarbageIsInvalidWithoutOverrideCalls)
{
    Recorder r;
    Bytes cert = Input("app2048");
    std::vector<Bytes> inputs;
    inputs.push_back(Bytes(cert.begin(), cert.end() - 1));  // truncated
    Bytes trailing = cert;
    // Input may hold several certificates in a row, so a leftover byte would have to start another
    // one and makes the whole input invalid.
    trailing.push_back(0);
    inputs.push_back(trailing);
    Bytes junk = kt::Pattern(500, 11);
    // 0x30 is the DER tag that a certificate starts with. It gets the junk past a check of the
    // first byte, so the rest has to be rejected by real parsing.
    junk[0] = 0x30;
    inputs.push_back(junk);
    for (const Bytes& input : inputs)
    {
        EXPECT_EQ(OpcUa_BadCertificateInvalid, Validate(input, 0, &r));
    }
    EXPECT_EQ(0u, r.calls.size());
    // Empty input is a caller's mistake and has a status of its own, apart from malformed
    // certificates.
    EXPECT_EQ(OpcUa_BadInvalidArgument, Validate(Bytes(), 0, &r));
    int errNo = 0;
    const OpcUa_CharA* text = nullptr;
    // Outside of an override there is no verify context, and a null one is reported as an error
    // instead of being read.
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_P_OpenSSL_VerifyContext_GetCurrentErrorInformation(nullptr, &errNo, &text));
}

// ---------------------------------------------------------------- private keys

TEST(PkiKeys, LoadPrivateKeyFromFileTable)
{
    const std::string files = kt::TestPki() + "/files/";
    struct Case
    {
        const char* file;
        OpcUa_UInt32 format;
        const char* password;  // null: none
        OpcUa_StatusCode expected;
    };
    // The status tells the causes apart. A wrong or absent password for an encrypted key is
    // BadSecurityChecksFailed, content that does not fit the stated format is BadDecodingError,
    // and an EC key or an unknown format number is BadNotSupported. A password given for an
    // unencrypted key does no harm.
    const Case cases[] = {
        {"key_pkcs8.pem", OpcUa_Crypto_Encoding_PEM, nullptr, OpcUa_Good},
        {"key_pkcs8.pem", OpcUa_Crypto_Encoding_PEM, "ignored", OpcUa_Good},
        {"key_rsa.pem", OpcUa_Crypto_Encoding_PEM, nullptr, OpcUa_Good},
        {"key_pkcs8_enc.pem", OpcUa_Crypto_Encoding_PEM, "secret", OpcUa_Good},
        {"key_pkcs8_enc.pem", OpcUa_Crypto_Encoding_PEM, "Secret", OpcUa_BadSecurityChecksFailed},
        {"key_pkcs8_enc.pem", OpcUa_Crypto_Encoding_PEM, nullptr, OpcUa_BadSecurityChecksFailed},
        {"key_pkcs8_enc.pem", OpcUa_Crypto_Encoding_PEM, "", OpcUa_BadSecurityChecksFailed},
        {"key_rsa_enc.pem", OpcUa_Crypto_Encoding_PEM, "secret", OpcUa_Good},
        {"key_rsa_enc.pem", OpcUa_Crypto_Encoding_PEM, "wrong", OpcUa_BadSecurityChecksFailed},
        {"key_pkcs8.der", OpcUa_Crypto_Encoding_DER, nullptr, OpcUa_Good},
        {"key_pkcs8_enc.der", OpcUa_Crypto_Encoding_DER, "secret", OpcUa_Good},
        {"key_pkcs8_enc.der", OpcUa_Crypto_Encoding_DER, "wrong", OpcUa_BadSecurityChecksFailed},
        {"key_ec.pem", OpcUa_Crypto_Encoding_PEM, nullptr, OpcUa_BadNotSupported},
        {"chain3.der", OpcUa_Crypto_Encoding_DER, nullptr, OpcUa_BadDecodingError},
        {"key_pkcs8.der", OpcUa_Crypto_Encoding_PEM, nullptr, OpcUa_BadDecodingError},
        {"key_pkcs8.pem", 7, nullptr, OpcUa_BadNotSupported},
        {"missing.pem", OpcUa_Crypto_Encoding_PEM, nullptr, OpcUa_BadFileNotFound},
    };
    OpcUa_CertificateStoreConfiguration config;
    OpcUa_CertificateStoreConfiguration_Initialize(&config);
    config.PkiType = const_cast<char*>("OpenSSL");
    OpcUa_PKIProvider provider;
    ASSERT_EQ(OpcUa_Good, OpcUa_PKIProvider_Create(&config, &provider));
    Bytes cert = kt::Certificate("app2048");
    OpcUa_ByteString certView = kt::View(cert);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.file) + " " + (c.password ? c.password : "(none)"));
        // Copies the characters without the terminating null, which would otherwise become part of
        // the password.
        Bytes pw = c.password ? Bytes(c.password, c.password + std::strlen(c.password)) : Bytes();
        OpcUa_ByteString password = kt::View(pw);
        OpcUa_Key key;
        OpcUa_Key_Initialize(&key);
        OpcUa_StatusCode status = provider.LoadPrivateKeyFromFile(&provider, (files + c.file).c_str(), c.format,
                                                                  c.password ? &password : nullptr, &key);
        EXPECT_EQ(c.expected, status);
        if (status == OpcUa_Good)
        {
            EXPECT_EQ(OpcUa_Crypto_KeyType_Rsa_Private, key.Type);
            // Key type alone would not show that the right key was read. The Good rows are
            // different encodings of one key, so each must match the certificate "app2048".
            EXPECT_EQ(OpcUa_Good, OpcUa_P_Crypto_CheckKeyPair(&certView, &key));
        }
        else
        {
            // After a failure the record holds no key data, so a caller who overlooks the status
            // has no partial key in hand.
            EXPECT_EQ(nullptr, key.Key.Data);
        }
        OpcUa_Key_Clear(&key);
    }
    // A key record that already holds a key is cleared first (no leak).
    OpcUa_Key key;
    OpcUa_Key_Initialize(&key);
    ASSERT_EQ(OpcUa_Good, provider.LoadPrivateKeyFromFile(&provider, (files + "key_rsa.pem").c_str(),
                                                          OpcUa_Crypto_Encoding_PEM, nullptr, &key));
    // The record is filled by the PEM load when the DER load gets it. If the first key were merely
    // overwritten, the leak checker would report it, as only the second is released below.
    ASSERT_EQ(OpcUa_Good, provider.LoadPrivateKeyFromFile(&provider, (files + "key_pkcs8.der").c_str(),
                                                          OpcUa_Crypto_Encoding_DER, nullptr, &key));
    OpcUa_Key_Clear(&key);
    OpcUa_PKIProvider_Delete(&provider);
}

// Follows a key through both providers: decrypted by the PKI provider from bytes in memory, used
// for signing by the crypto provider, and checked with the public key taken from the certificate.
// The verification succeeds only if key and certificate belong together.
TEST(PkiKeys, LoadedKeySignsForItsCertificate)
{
    OpcUa_CertificateStoreConfiguration config;
    OpcUa_CertificateStoreConfiguration_Initialize(&config);
    config.PkiType = const_cast<char*>("OpenSSL");
    OpcUa_PKIProvider pki;
    ASSERT_EQ(OpcUa_Good, OpcUa_PKIProvider_Create(&config, &pki));
    Bytes pem = kt::ReadFile(kt::TestPki() + "/files/key_pkcs8_enc.pem");
    OpcUa_ByteString pemView = kt::View(pem);
    Bytes pw = {'s', 'e', 'c', 'r', 'e', 't'};
    OpcUa_ByteString password = kt::View(pw);
    OpcUa_Key key;
    OpcUa_Key_Initialize(&key);
    // Unlike LoadPrivateKeyFromFile, this takes the file's content, so pem and pw must stay alive
    // during the call.
    ASSERT_EQ(OpcUa_Good, pki.LoadPrivateKey(&pki, &pemView, OpcUa_Crypto_Encoding_PEM, &password, &key));

    OpcUa_CryptoProvider crypto;
    ASSERT_EQ(OpcUa_Good, OpcUa_CryptoProvider_Create(OpcUa_SecurityPolicy_Aes256Sha256RsaPss, &crypto));
    Bytes cert = kt::Certificate("app2048");
    OpcUa_ByteString certView = kt::View(cert);
    Bytes nonce = kt::Pattern(32, 3);
    Bytes signedData = cert;
    // Certificate followed by nonce is the form of data that OPC UA signs when a session is set
    // up.
    signedData.insert(signedData.end(), nonce.begin(), nonce.end());
    OpcUa_ByteString data = kt::View(signedData);
    OpcUa_ByteString sig{-1, nullptr};
    // With null Data the call only reports the signature's length in sig.Length. The second call,
    // after the allocation, makes the signature.
    ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_AsymmetricSign(&crypto, &data, &key, &sig));
    sig.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(sig.Length)));
    ASSERT_EQ(OpcUa_Good, OpcUa_Crypto_AsymmetricSign(&crypto, &data, &key, &sig));
    OpcUa_Key publicKey;
    OpcUa_Key_Initialize(&publicKey);
    ASSERT_EQ(OpcUa_Good, crypto.GetPublicKeyFromCert(&crypto, &certView, nullptr, &publicKey));
    // Taken from the stack's allocator because OpcUa_Key_Clear releases it below; a vector's
    // buffer would not be allowed here.
    publicKey.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(publicKey.Key.Length)));
    ASSERT_EQ(OpcUa_Good, crypto.GetPublicKeyFromCert(&crypto, &certView, nullptr, &publicKey));
    EXPECT_EQ(OpcUa_Good, crypto.AsymmetricVerify(&crypto, &data, &publicKey, &sig));
    OpcUa_ByteString_Clear(&sig);
    OpcUa_Key_Clear(&publicKey);
    OpcUa_Key_Clear(&key);
    OpcUa_CryptoProvider_Delete(&crypto);
    OpcUa_PKIProvider_Delete(&pki);
}

// ---------------------------------------------------------------- certificate files and chains

TEST(PkiCertificates, SplitChainTable)
{
    const std::string pki = kt::TestPki();
    Bytes chain = kt::ReadFile(pki + "/files/chain3.der");
    Bytes leaf = kt::Certificate("chainleaf");
    Bytes intermediate = kt::Certificate("int");
    Bytes root = kt::Certificate("root");
    OpcUa_CertificateStoreConfiguration config;
    OpcUa_CertificateStoreConfiguration_Initialize(&config);
    // The type is left null, as splitting needs neither a store nor folders.
    OpcUa_PKIProvider provider;
    ASSERT_EQ(OpcUa_Good, OpcUa_PKIProvider_Create(&config, &provider));

    OpcUa_ByteString chainView = kt::View(chain);
    OpcUa_UInt32 count = 0;
    OpcUa_ByteString* certs = nullptr;
    ASSERT_EQ(OpcUa_Good, provider.SplitCertificateChain(&chainView, &count, &certs));
    ASSERT_EQ(3u, count);
    // The parts keep the order of the input: the leaf first, then each issuer.
    EXPECT_EQ(leaf, kt::ToBytes(certs[0]));
    EXPECT_EQ(intermediate, kt::ToBytes(certs[1]));
    EXPECT_EQ(root, kt::ToBytes(certs[2]));
    // Overwriting the input in place shows that the parts are copies and not views into it.
    chain.assign(chain.size(), 0);  // the result does not depend on the input afterwards
    EXPECT_EQ(root, kt::ToBytes(certs[2]));
    OpcUa_Memory_Free(certs);  // one block: nothing else to free

    OpcUa_ByteString single = kt::View(leaf);
    ASSERT_EQ(OpcUa_Good, provider.SplitCertificateChain(&single, &count, &certs));
    EXPECT_EQ(1u, count);
    OpcUa_Memory_Free(certs);

    struct Bad
    {
        Bytes input;
        OpcUa_StatusCode expected;
    };
    // Each bad input is built from good material where possible, so that a single defect decides
    // the result.
    Bytes trailing = leaf;
    trailing.push_back(0x00);
    Bytes cut(leaf.begin(), leaf.end() - 10);
    Bytes notACert = kt::ReadFile(pki + "/files/key_pkcs8.der");  // DER, but a key
    Bytes twoWithJunk = leaf;
    // The leaf in front is intact, but the bytes behind it are no certificate. The call fails as a
    // whole and does not hand out the part it could read.
    twoWithJunk.insert(twoWithJunk.end(), {0x30, 0x03, 0x02, 0x01, 0x00});
    // The last row claims a length far beyond its six bytes. The length has to be compared with
    // the bytes that remain before it is used, without the sum overflowing.
    const Bad bad[] = {
        {Bytes(), OpcUa_BadInvalidArgument},
        {trailing, OpcUa_BadCertificateInvalid},
        {cut, OpcUa_BadCertificateInvalid},
        {notACert, OpcUa_BadCertificateInvalid},
        {twoWithJunk, OpcUa_BadCertificateInvalid},
        {Bytes{0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}, OpcUa_BadCertificateInvalid},
    };
    for (const Bad& b : bad)
    {
        OpcUa_ByteString view = kt::View(b.input);
        count = 77;
        // Both outputs start with values a failed call must replace. The address of count serves
        // merely as a non-null pointer and is never followed.
        certs = reinterpret_cast<OpcUa_ByteString*>(&count);
        EXPECT_EQ(b.expected, provider.SplitCertificateChain(&view, &count, &certs));
        // Outputs are reset on failure too, so a caller who frees certs without looking at the
        // status passes null.
        EXPECT_EQ(0u, count);
        EXPECT_EQ(nullptr, certs);
    }
    OpcUa_ByteString nullBytes{-1, nullptr};
    EXPECT_EQ(OpcUa_BadInvalidArgument, provider.SplitCertificateChain(&nullBytes, &count, &certs));

    // The countdown makes a stack allocation fail on purpose. It applies to the whole process, so
    // it is switched off with -1 directly after the call and before the check.
    OpcUa_Memory_SetFailureCountdown(0);
    // Set again because the chain behind this view was overwritten with zeros above, which would
    // fail as a certificate before memory is needed.
    chainView = kt::View(leaf);
    OpcUa_StatusCode status = provider.SplitCertificateChain(&chainView, &count, &certs);
    OpcUa_Memory_SetFailureCountdown(-1);
    EXPECT_EQ(OpcUa_BadOutOfMemory, status);
}

TEST(PkiCertificates, SaveAndLoadCertificateFiles)
{
    const std::string pki = kt::TestPki();
    std::string dir = kt::TempDir();
    OpcUa_CertificateStoreConfiguration config;
    OpcUa_CertificateStoreConfiguration_Initialize(&config);
    config.PkiType = const_cast<char*>("OpenSSL");
    OpcUa_PKIProvider provider;
    ASSERT_EQ(OpcUa_Good, OpcUa_PKIProvider_Create(&config, &provider));

    Bytes cert = kt::Certificate("app2048");
    OpcUa_ByteString view = kt::View(cert);
    std::string path = dir + "/saved.der";
    ASSERT_EQ(OpcUa_Good, provider.SaveCertificate(&provider, &view, path.c_str()));
    // The file holds the given DER bytes unchanged, with nothing added or encoded anew.
    EXPECT_EQ(cert, kt::ReadFile(path));

    OpcUa_ByteString loaded{-1, nullptr};
    // The record is filled here and used again for the PEM file without a Clear in between, so the
    // second load has to deal with the bytes of the first.
    ASSERT_EQ(OpcUa_Good, provider.LoadCertificate(&provider, path.c_str(), &loaded));
    EXPECT_EQ(cert, kt::ToBytes(loaded));
    // PEM gives the same DER.
    ASSERT_EQ(OpcUa_Good, provider.LoadCertificate(&provider, (pki + "/certs/app2048.pem").c_str(), &loaded));
    EXPECT_EQ(cert, kt::ToBytes(loaded));
    OpcUa_ByteString_Clear(&loaded);

    Bytes junk = kt::Pattern(100, 1);
    OpcUa_ByteString junkView = kt::View(junk);
    EXPECT_EQ(OpcUa_BadCertificateInvalid, provider.SaveCertificate(&provider, &junkView, (dir + "/junk.der").c_str()));
    // The refused save must not leave a file: loading the same path reports that there is none.
    // The content is thus checked before the target is created.
    EXPECT_EQ(OpcUa_BadFileNotFound, provider.LoadCertificate(&provider, (dir + "/junk.der").c_str(), &loaded));
    // The file is valid PEM but holds a key, which is a matter of wrong content and not of a
    // missing file.
    EXPECT_EQ(OpcUa_BadCertificateInvalid,
              provider.LoadCertificate(&provider, (pki + "/files/key_pkcs8.pem").c_str(), &loaded));
    EXPECT_EQ(nullptr, loaded.Data);
    // A folder that does not exist is not created on the way; the save reports that it cannot
    // write there.
    EXPECT_EQ(OpcUa_BadResourceUnavailable,
              provider.SaveCertificate(&provider, &view, (dir + "/no/such/folder/x.der").c_str()));
    OpcUa_PKIProvider_Delete(&provider);
    kt::Run("rm -rf '" + dir + "'");
}

// The save goes through a temporary file next to the target: a file or symlink planted under a
// name an attacker can predict is never written through, and nothing is left behind.
TEST(PkiCertificates, SaveNeverWritesThroughAPlantedTemporaryName)
{
    std::string dir = kt::TempDir();
    OpcUa_CertificateStoreConfiguration config;
    OpcUa_CertificateStoreConfiguration_Initialize(&config);
    config.PkiType = const_cast<char*>("OpenSSL");
    OpcUa_PKIProvider provider;
    ASSERT_EQ(OpcUa_Good, OpcUa_PKIProvider_Create(&config, &provider));

    const Bytes victimText = kt::Pattern(16, 7);
    const std::string victim = dir + "/victim";
    kt::WriteFile(victim, victimText);
    const std::string path = dir + "/own.der";
    // Built from the target's name and the process id, a name that could be guessed from outside.
    // The link leads to the victim, so a save that opened this name for writing would change the
    // victim's bytes.
    const std::string planted = path + ".tmp" + std::to_string(static_cast<long>(getpid()));
    ASSERT_EQ(0, symlink(victim.c_str(), planted.c_str()));

    Bytes cert = kt::Certificate("app2048");
    OpcUa_ByteString view = kt::View(cert);
    ASSERT_EQ(OpcUa_Good, provider.SaveCertificate(&provider, &view, path.c_str()));
    // Unchanged bytes show that the save did not follow the link, and the next check that it still
    // reached its target.
    EXPECT_EQ(victimText, kt::ReadFile(victim));
    EXPECT_EQ(cert, kt::ReadFile(path));
    struct stat info;
    // lstat does not follow links, so this looks at the target's own entry. With stat, a link to a
    // regular file would pass as well.
    ASSERT_EQ(0, lstat(path.c_str(), &info));
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The mask removes the file type and leaves the permission bits: the owner may write, all
    // others may only read.
    EXPECT_EQ(0644u, info.st_mode & 07777u);

    // Only the target, the victim and the planted link are in the folder.
    int entries = 0;
    DIR* folder = opendir(dir.c_str());
    ASSERT_NE(nullptr, folder);
    while (struct dirent* entry = readdir(folder))
    {
        // Adds 1 for a name that does not start with a dot, which leaves out the folder's own
        // entries "." and "..".
        entries += entry->d_name[0] != '.';
    }
    closedir(folder);
    EXPECT_EQ(3, entries);
    OpcUa_PKIProvider_Delete(&provider);
    kt::Run("rm -rf '" + dir + "'");
}

}  // namespace
