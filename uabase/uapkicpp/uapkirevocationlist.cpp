/*
 * Holds one reference to an OpenSSL certificate revocation list, loads it from DER or PEM, writes
 * it as DER and reads its number, issuer and validity times. Copies share one X509_CRL through
 * OpenSSL's reference count, and the destructor gives the reference back. A null pointer stands
 * for a list that could not be loaded, and the getters answer it with an empty or marker value.
 * Errors collect in m_errors, which const methods fill too.
 */
#include <uapkicpp/uapkirevocationlist.h>

#include "uapkifile_p.h"

#include <openssl/bn.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace
{
// No callback of OpenSSL's: it would prompt on the terminal.
int noPassword(char*, int, int, void*)
{
    // Offers a password of length 0, so an encrypted file fails to decode instead of waiting for
    // input.
    return 0;
}
} // namespace

UaPkiRevocationList::UaPkiRevocationList() : m_crl(nullptr) {}

UaPkiRevocationList::UaPkiRevocationList(const UaPkiRevocationList& other) : m_crl(other.m_crl)
{
    // X509_CRL_up_ref does not accept null, unlike X509_CRL_free.
    if (m_crl)
    {
        X509_CRL_up_ref(m_crl);
    }
}

UaPkiRevocationList::UaPkiRevocationList(UaPkiRevocationList&& other) noexcept
    : m_errors(other.m_errors), m_crl(other.m_crl)
{
    // The reference moves over; if the source kept its pointer, both destructors would release the
    // same one.
    other.m_crl = nullptr;
}

UaPkiRevocationList& UaPkiRevocationList::operator=(const UaPkiRevocationList& other)
{
    if (this != &other)
    {
        if (other.m_crl)
        {
            X509_CRL_up_ref(other.m_crl);
        }
        X509_CRL_free(m_crl);
        m_crl = other.m_crl;
    }
    return *this;
}

UaPkiRevocationList::~UaPkiRevocationList()
{
    X509_CRL_free(m_crl);
}

UaPkiRevocationList UaPkiRevocationList::fromDER(const UaByteBuffer& derData)
{
    const unsigned char* p = derData.data();
    // d2i_X509_CRL advances the pointer it is given, hence the local p. An empty buffer skips the
    // decoder and gets the fixed text below.
    X509_CRL* crl = derData.size() > 0 ? d2i_X509_CRL(nullptr, &p, derData.size()) : nullptr;
    UaPkiRevocationList result(crl);
    // The fixed text is added when OpenSSL queued nothing, so a failed load still leaves an error
    // to read.
    if (!crl && result.m_errors.addOpenSslErrors() == 0)
    {
        result.m_errors.addError("The CRL could not be decoded");
    }
    return result;
}

UaPkiRevocationList UaPkiRevocationList::fromDERFile(const UaString& path)
{
    return fromDERFile(path.utf8Text());
}

UaPkiRevocationList UaPkiRevocationList::fromDERFile(const char* path)
{
    UaPkiErrorList errors;
    BIO* bio = uaPkiReadFile(path, errors);
    X509_CRL* crl = bio ? d2i_X509_CRL_bio(bio, nullptr) : nullptr;
    // BIO_free ignores null, so a file that did not open needs no branch.
    BIO_free(bio);
    UaPkiRevocationList result(crl);
    if (!crl && result.m_errors.addOpenSslErrors() == 0)
    {
        result.m_errors.addError("The CRL file could not be read");
    }
    return result;
}

UaPkiRevocationList UaPkiRevocationList::fromPEMFile(const UaString& path)
{
    return fromPEMFile(path.utf8Text());
}

UaPkiRevocationList UaPkiRevocationList::fromPEMFile(const char* path)
{
    UaPkiErrorList errors;
    BIO* bio = uaPkiReadFile(path, errors);
    X509_CRL* crl = bio ? PEM_read_bio_X509_CRL(bio, nullptr, noPassword, nullptr) : nullptr;
    BIO_free(bio);
    UaPkiRevocationList result(crl);
    if (!crl && result.m_errors.addOpenSslErrors() == 0)
    {
        result.m_errors.addError("The CRL file could not be read");
    }
    return result;
}

UaPkiRevocationList UaPkiRevocationList::fromFile(const UaString& path)
{
    return fromFile(path.utf8Text());
}

UaPkiRevocationList UaPkiRevocationList::fromFile(const char* path)
{
    // PEM is tried first. The DER attempt opens the file again, because the first reader has
    // consumed its own BIO.
    UaPkiRevocationList pem = fromPEMFile(path);
    if (!pem.isNull())
    {
        return UaPkiRevocationList(pem);
    }
    UaPkiRevocationList der = fromDERFile(path);
    return UaPkiRevocationList(der);
}

UaByteBuffer UaPkiRevocationList::derBytes() const
{
    if (!m_crl)
    {
        return UaByteBuffer();
    }
    unsigned char* der = nullptr;
    // With a null output pointer OpenSSL allocates the buffer itself, so it has to go back through
    // OPENSSL_free.
    int length = i2d_X509_CRL(m_crl, &der);
    if (length <= 0)
    {
        OPENSSL_free(der);
        m_errors.addOpenSslErrors();
        return UaByteBuffer();
    }
    UaByteBuffer result = UaPkiInternal::copyBytes(der, length, m_errors);
    OPENSSL_free(der);
    return result;
}

bool UaPkiRevocationList::toDERFile(const UaString& path) const
{
    return toDERFile(path.utf8Text());
}

bool UaPkiRevocationList::toDERFile(const char* path) const
{
    if (!m_crl)
    {
        return false;
    }
    unsigned char* der = nullptr;
    const int length = i2d_X509_CRL(m_crl, &der);
    if (length <= 0)
    {
        m_errors.addOpenSslErrors();
        return false;
    }
    const bool ok = uaPkiWriteFile(path, der, (size_t)length, 0644u, m_errors) == 0;
    OPENSSL_free(der);
    return ok;
}

OpcUa_Int64 UaPkiRevocationList::crlNumber() const
{
    if (!m_crl)
    {
        return -1;
    }
    // Returns a new object that must be freed here, or null when the extension is absent.
    ASN1_INTEGER* number = static_cast<ASN1_INTEGER*>(X509_CRL_get_ext_d2i(m_crl, NID_crl_number, nullptr, nullptr));
    int64_t value = -1;
    // -1 stands for no number, an unreadable one or one beyond 64 bits; crlNumberText can still
    // give the last kind.
    if (!number || ASN1_INTEGER_get_int64(&value, number) != 1)
    {
        value = -1;
    }
    ASN1_INTEGER_free(number);
    m_errors.addOpenSslErrors();
    return value;
}

UaString UaPkiRevocationList::crlNumberText() const
{
    if (!m_crl)
    {
        return UaString();
    }
    ASN1_INTEGER* number = static_cast<ASN1_INTEGER*>(X509_CRL_get_ext_d2i(m_crl, NID_crl_number, nullptr, nullptr));
    // The way through BIGNUM keeps the digits of numbers too large for 64 bits. Each step runs if
    // the one before gave a result, and the free calls below ignore null.
    BIGNUM* value = number ? ASN1_INTEGER_to_BN(number, nullptr) : nullptr;
    char* text = value ? BN_bn2dec(value) : nullptr;
    const UaString result = text ? UaString(text) : UaString();
    OPENSSL_free(text);
    BN_free(value);
    ASN1_INTEGER_free(number);
    m_errors.addOpenSslErrors();
    return result;
}

UaPkiDistinguishedName UaPkiRevocationList::issuer() const
{
    if (!m_crl)
    {
        return UaPkiDistinguishedName();
    }
    return UaPkiInternal::readName(X509_CRL_get_issuer(m_crl), m_errors);
}

UaDateTime UaPkiRevocationList::lastUpdate() const
{
    UaDateTime time;
    if (!m_crl)
    {
        m_errors.addError("The CRL is NULL");
    }
    if (!m_crl || !UaPkiInternal::readTime(X509_CRL_get0_lastUpdate(m_crl), time))
    {
        // 4294967295 seconds is 2106-02-07 06:28:15 UTC. A start that far ahead makes isTimeValid
        // return false today.
        return UaDateTime::fromUnixSeconds(4294967295LL);
    }
    return time;
}

UaDateTime UaPkiRevocationList::nextUpdate() const
{
    UaDateTime time;
    if (!m_crl)
    {
        m_errors.addError("The CRL is NULL");
        return UaDateTime();
    }
    // The field is optional in a CRL. Its absence gives the null time, which isTimeValid takes as
    // no expiry.
    const ASN1_TIME* next = X509_CRL_get0_nextUpdate(m_crl);
    if (!next || !UaPkiInternal::readTime(next, time))
    {
        return UaDateTime();
    }
    return time;
}

bool UaPkiRevocationList::isTimeValid() const
{
    if (!m_crl)
    {
        return false;
    }
    OpcUa_Int64 now = UaDateTime::utcNow().asInt64();
    UaDateTime next = nextUpdate();
    // Both ends belong to the range: with a start of 100 and an end of 200, the times 100 and 200
    // are valid and 201 is not.
    return lastUpdate().asInt64() <= now && (next.isNull() || now <= next.asInt64());
}
