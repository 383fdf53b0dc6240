// UaPkiRevocationList: an X.509 revocation list over OpenSSL. Copies share the list. Failures give
// an empty result and list their reasons (takeErrors).
#ifndef UAPKICPP_UAPKIREVOCATIONLIST_H
#define UAPKICPP_UAPKIREVOCATIONLIST_H

#include <list>

#include <openssl/types.h>

#include <uabase/uabytebuffer.h>
#include <uabase/uadatetime.h>
#include <uapkicpp/uapkicommon.h>

class UaPkiRevocationList
{
public:
    UaPkiRevocationList();
    UaPkiRevocationList(const UaPkiRevocationList& other);
    UaPkiRevocationList(UaPkiRevocationList&& other) noexcept;
    UaPkiRevocationList& operator=(const UaPkiRevocationList& other);
    ~UaPkiRevocationList();

    static UaPkiRevocationList fromDER(const UaByteBuffer& derData);
    static UaPkiRevocationList fromDERFile(const char* path);
    static UaPkiRevocationList fromDERFile(const UaString& path);
    static UaPkiRevocationList fromPEMFile(const char* path);
    static UaPkiRevocationList fromPEMFile(const UaString& path);
    // PEM first, then DER; the result carries no error texts.
    static UaPkiRevocationList fromFile(const char* path);
    static UaPkiRevocationList fromFile(const UaString& path);

    UaByteBuffer derBytes() const;
    // True on success; a file that cannot be opened gives false without text.
    bool toDERFile(const char* path) const;
    bool toDERFile(const UaString& path) const;

    // The cRLNumber; -1 when there is none (or it does not fit 64 bits).
    OpcUa_Int64 crlNumber() const;
    // The cRLNumber in decimal, of any size (up to 20 octets); empty when there is none.
    UaString crlNumberText() const;
    UaPkiDistinguishedName issuer() const;
    // thisUpdate; 2106-02-07T06:28:15Z when empty or unreadable.
    UaDateTime lastUpdate() const;
    // nextUpdate; the null time when the list has none.
    UaDateTime nextUpdate() const;
    // lastUpdate <= now and, when there is a nextUpdate, now <= nextUpdate.
    bool isTimeValid() const;

    bool isNull() const { return m_crl == nullptr; }
    X509_CRL* x509Crl() const { return m_crl; }
    std::list<UaString> takeErrors() { return m_errors.take(); }

private:
    explicit UaPkiRevocationList(X509_CRL* adopted) : m_crl(adopted) {}

    mutable UaPkiErrorList m_errors;
    X509_CRL* m_crl;
};

#endif
