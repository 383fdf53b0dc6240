// UaPkiProvider: the stack's PKI provider over a certificate store configuration. The OpenSSL form
// is set up with a trusted-certificate and a revocation-list folder; its one use here is splitting
// a certificate chain into single certificates.
#ifndef UAPKICPP_UAPKIPROVIDER_H
#define UAPKICPP_UAPKIPROVIDER_H

#include <opcua_pki.h>

#include <uabase/uaarraytemplates.h>
#include <uabase/uabytestring.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastring.h>

// Consulted for every verification error when set: true accepts the error.
class UaPkiVerifyOverride
{
public:
    virtual ~UaPkiVerifyOverride();
    virtual bool acceptError(void* verifyContext, const UaByteString& certificate, OpcUa_UInt32 error,
                             OpcUa_UInt32 depth) = 0;
};

class UaPkiProvider
{
public:
    UaPkiProvider();
    virtual ~UaPkiProvider();
    UaPkiProvider(const UaPkiProvider&) = delete;
    UaPkiProvider& operator=(const UaPkiProvider&) = delete;

    // The single certificates of a chain of concatenated DER certificates, copied in order; the
    // result is empty unless the status is good.
    UaStatus splitChain(const UaByteString& certificates, UaByteStringArray& result);
    // BadInvalidState when no store is open.
    UaStatus closeStore();
    void setVerifyOverride(UaPkiVerifyOverride* verifyOverride) { m_override = verifyOverride; }

    // The stack's verification hook: BadContinue when the override accepts the error, else 0.
    static OpcUa_StatusCode verifyCallback(OpcUa_Void* verifyContext, const OpcUa_ByteString* certificate,
                                           OpcUa_StatusCode error, OpcUa_UInt32 depth, OpcUa_Void* callbackData);

protected:
    UaString m_trustedCrlFolder;
    UaString m_trustedCertificateFolder;
    UaString m_folder3;
    UaString m_folder4;
    OpcUa_PKIProvider m_provider;
    OpcUa_CertificateStoreConfiguration m_configuration;
    OpcUa_Void* m_store;
    bool m_storeOpen;
    UaPkiVerifyOverride* m_override;
};

class UaPkiProviderOpenSSL : public UaPkiProvider
{
public:
    UaPkiProviderOpenSSL(const UaString& trustedCrlFolder, const UaString& trustedCertificateFolder);
};

#endif
