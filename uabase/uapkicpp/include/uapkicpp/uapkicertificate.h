// UaPkiCertificate: an X.509 certificate over OpenSSL. Copies share the certificate. No
// operation throws: a failing one gives an empty result and records why in the object's error
// list (takeErrors).
#ifndef UAPKICPP_UAPKICERTIFICATE_H
#define UAPKICPP_UAPKICERTIFICATE_H

#include <list>

#include <openssl/types.h>

#include <uabase/uabytebuffer.h>
#include <uabase/uabytestring.h>
#include <uabase/uadatetime.h>
#include <uabase/uastring.h>
#include <uapkicpp/uapkicommon.h>
#include <uapkicpp/uapkikey.h>

class UaPkiCertificate
{
public:
    enum SignatureAlgorithm
    {
        Signature_Unknown = 0,
        Signature_Sha1 = 1,
        Signature_Sha224 = 2,
        Signature_Sha256 = 3,
        Signature_Sha384 = 4,
        Signature_Sha512 = 5
    };

    // Empty certificate.
    UaPkiCertificate();
    // Another reference to the certificate; the error list starts empty.
    UaPkiCertificate(const UaPkiCertificate& other);
    // Takes the certificate and the error list (the static loaders' results).
    UaPkiCertificate(UaPkiCertificate&& other) noexcept;
    // Another reference to the handle; null gives an empty certificate.
    explicit UaPkiCertificate(X509* certificate);
    // A new self-signed certificate: an application certificate (with subjectAltName from
    // 'info') or, with isCA, a CA certificate. Empty on failure.
    UaPkiCertificate(const UaPkiExtensionInfo& info, const UaPkiDistinguishedName& name, const UaPkiRsaKey& key,
                     bool isCA, SignatureAlgorithm algorithm);
    ~UaPkiCertificate();
    // Shares the other's certificate; this object's error list stays.
    UaPkiCertificate& operator=(const UaPkiCertificate& other);

    // Loading. Anything that does not decode gives an empty certificate with the reasons listed.
    static UaPkiCertificate fromDER(const UaByteString& derData);
    static UaPkiCertificate fromDER(const UaByteBuffer& derData);
    static UaPkiCertificate fromPEM(const UaByteString& pemData);
    static UaPkiCertificate fromPEM(const UaByteBuffer& pemData);
    static UaPkiCertificate fromDERFile(const UaString& path);
    static UaPkiCertificate fromDERFile(const char* path);
    static UaPkiCertificate fromPEMFile(const UaString& path);
    static UaPkiCertificate fromPEMFile(const char* path);

    // Saving. The files return 0 on success, -1 on failure.
    UaByteBuffer derBytes() const;
    UaByteString derByteString() const;
    int toDERFile(const UaString& path) const;
    int toDERFile(const char* path) const;
    int toPEMFile(const UaString& path) const;
    int toPEMFile(const char* path) const;

    // Identity.
    // SHA-1 of the DER encoding (20 bytes).
    UaByteBuffer thumbPrint() const;
    static UaByteBuffer computeThumbPrint(const UaByteBuffer& derData);
    // OpenSSL's subject name hash (the name of hashed certificate directories); 0 when empty.
    unsigned long subjectNameHash() const;
    // Both hold a certificate and they are the same certificate.
    bool operator==(const UaPkiCertificate& other) const;
    bool operator!=(const UaPkiCertificate& other) const { return !(*this == other); }
    // Upper-case hexadecimal, no prefix, no leading zeros.
    UaString serialNumberText() const;
    bool isNull() const { return m_certificate == nullptr; }

    // Names.
    UaPkiDistinguishedName subject() const;
    UaPkiDistinguishedName issuer() const;
    UaString commonName() const;

    // Extensions and keys (nid: OpenSSL's NID of the extension).
    bool hasExtension(int nid) const;
    // The extension as OpenSSL prints it; empty when the certificate lacks it.
    UaString extensionText(int nid) const;
    // subjectAltName entries, serial number and validity length.
    UaPkiExtensionInfo extensionInfo() const;
    UaPkiPublicKey publicKey() const;
    SignatureAlgorithm signatureAlgorithm() const;
    // OpenSSL's short name of the signature algorithm.
    UaString signatureAlgorithmText() const;

    // Validity. validFrom gives 2106-02-07T06:28:15Z and validTo 1970-01-01T00:00:00Z when the
    // time cannot be read.
    UaDateTime validFrom() const;
    UaDateTime validTo() const;
    // validFrom <= now <= validTo.
    bool isTimeValid() const;
    // validFrom <= time <= validTo.
    bool isTimeValidAt(const UaDateTime& time) const;
    // Subject and issuer names are equal.
    bool isSelfIssued() const;
    // Self-issued and signed with its own key.
    bool isSelfSigned() const;

    // The handle itself, without a new reference; null when empty.
    X509* x509() const { return m_certificate; }

    // The error texts, oldest first; the list is empty afterwards.
    std::list<UaString> takeErrors() { return m_errors.take(); }

private:
    // False (and "The certificate is NULL" recorded) when empty.
    bool checkNotNull() const;
    void adopt(X509* certificate);
    void create(const UaPkiExtensionInfo& info, const UaPkiDistinguishedName& name, const UaPkiRsaKey& key, bool isCA,
                SignatureAlgorithm algorithm);
    static UaPkiCertificate fromDERBytes(const OpcUa_Byte* data, OpcUa_Int32 length);
    static UaPkiCertificate fromPEMBytes(const OpcUa_Byte* data, OpcUa_Int32 length);

    mutable UaPkiErrorList m_errors;
    X509* m_certificate;
};

#endif
