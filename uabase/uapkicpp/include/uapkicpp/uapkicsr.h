// UaPkiCSR: a certificate signing request over OpenSSL, built new or from an existing certificate.
// Failures leave the request empty and list their reasons (takeErrors).
#ifndef UAPKICPP_UAPKICSR_H
#define UAPKICPP_UAPKICSR_H

#include <list>

#include <openssl/types.h>

typedef struct X509_req_st X509_REQ;

#include <uabase/uabytebuffer.h>
#include <uapkicpp/uapkicertificate.h>
#include <uapkicpp/uapkicommon.h>
#include <uapkicpp/uapkikey.h>

class UaPkiCSR
{
public:
    UaPkiCSR();
    UaPkiCSR(UaPkiCSR&& other) noexcept;
    UaPkiCSR(const UaPkiCSR&) = delete;
    UaPkiCSR& operator=(const UaPkiCSR&) = delete;
    ~UaPkiCSR();

    // A new signed request with the application (or CA) extensions; subjectAltName from 'info'
    // for application requests when it can be made.
    static UaPkiCSR create(const UaPkiExtensionInfo& info, const UaPkiDistinguishedName& name, const UaPkiRsaKey& key,
                           UaPkiCertificate::SignatureAlgorithm algorithm, bool isCA);
    // A signed request with the certificate's subject, public key and extensions (without the
    // authority key identifier and the comment).
    static UaPkiCSR fromCertificate(const UaPkiCertificate& certificate, const UaPkiPrivateKey& key,
                                    UaPkiCertificate::SignatureAlgorithm algorithm);

    UaByteBuffer derBytes() const;
    // 0 on success, -1 on failure.
    int toDERFile(const char* path) const;
    int toDERFile(const UaString& path) const;

    bool isNull() const { return m_request == nullptr; }
    X509_REQ* x509Req() const { return m_request; }
    std::list<UaString> takeErrors() { return m_errors.take(); }

private:
    // Digest, sign and self-verify; frees the request and records why on failure.
    void signAndKeep(X509_REQ* request, EVP_PKEY* key, int algorithm);

    mutable UaPkiErrorList m_errors;
    X509_REQ* m_request;
};

#endif
