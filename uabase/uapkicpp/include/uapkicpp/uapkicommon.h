// Pieces shared by the PKI classes: the error list, the name and extension records, and the
// helpers that turn them into OpenSSL structures and back.
#ifndef UAPKICPP_UAPKICOMMON_H
#define UAPKICPP_UAPKICOMMON_H

#include <list>

#include <openssl/types.h>

#include <uabase/uaarraytemplates.h>
#include <uabase/uabytebuffer.h>
#include <uabase/uadatetime.h>
#include <uabase/uastring.h>

// The failure texts of one PKI object: oldest first, the newest 10 kept.
class UaPkiErrorList
{
public:
    static constexpr size_t MaxTexts = 10;

    void addError(const UaString& text);
    // Moves every pending error of the calling thread's OpenSSL queue into the list; the number
    // of errors taken.
    size_t addOpenSslErrors();
    // The texts, oldest first; the list is empty afterwards.
    std::list<UaString> take();
    size_t count() const { return m_texts.size(); }

private:
    void trim();
    std::list<UaString> m_texts;
};

// Subject or issuer name.
class UaPkiDistinguishedName
{
public:
    UaString organization;
    UaString organizationUnit;
    UaString locality;
    UaString state;
    UaString country;
    UaString commonName;
    UaString domainComponent;
};

// subjectAltName entries and the validity and serial of a certificate.
class UaPkiExtensionInfo
{
public:
    UaPkiExtensionInfo() : validTime(0), serialNumber(0), validFromOffset(0) {}

    UaString uri;
    UaStringArray ipAddresses;
    UaStringArray dnsNames;
    UaString eMail;
    // Length of the validity period in seconds.
    OpcUa_Int64 validTime;
    // 0 when creating: the creation time in seconds since 1970.
    OpcUa_Int64 serialNumber;
    // Seconds from the creation time to notBefore.
    OpcUa_Int64 validFromOffset;
};

namespace UaPkiInternal
{
// A new name with one entry per non-empty field (DC, C, ST, L, O, OU, CN; UTF-8). Null when an
// entry is refused (the OpenSSL errors stay queued).
X509_NAME* buildName(const UaPkiDistinguishedName& name);
// The UTF-8 text of the first entry of 'nid'; empty when missing or not convertible, the
// OpenSSL queue then drained into 'errors'.
UaString namePart(const X509_NAME* name, int nid, UaPkiErrorList& errors);
// All seven parts of a name.
UaPkiDistinguishedName readName(const X509_NAME* name, UaPkiErrorList& errors);
// The subjectAltName text of the record ("URI:..,DNS:..,IP:..,email:.."); empty when the record
// has no entry.
UaString subjectAltNameText(const UaPkiExtensionInfo& info);
// False when an entry holds a comma, which the extension text would read as the start of
// another entry.
bool subjectAltNameEntriesSeparable(const UaPkiExtensionInfo& info);
// UTF-8 text of an ASN.1 string; false when it cannot be converted or holds a zero byte, or when
// its copy cannot be allocated (then "Out of memory" goes to 'errors' when given).
bool asn1Text(const ASN1_STRING* value, UaString& text, UaPkiErrorList* errors = nullptr);
// 'length' bytes as text; false, an empty text and "Out of memory" in 'errors' when the copy
// cannot be allocated, so that a short text is never taken for the whole.
bool copyText(const char* bytes, size_t length, UaString& text, UaPkiErrorList& errors);
// The same for bytes: the whole copy, or an empty buffer and "Out of memory" in 'errors'.
UaByteBuffer copyBytes(const unsigned char* bytes, int length, UaPkiErrorList& errors);
// An ASN.1 UTCTime or GeneralizedTime as UaDateTime (milliseconds of a GeneralizedTime kept);
// false for any other type or a text that does not read.
bool readTime(const ASN1_TIME* time, UaDateTime& result);
// The message digest of a SignatureAlgorithm value (1 to 5), else null.
const EVP_MD* digestOf(int signatureAlgorithm);
} // namespace UaPkiInternal

#endif
