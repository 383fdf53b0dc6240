/*
 * Loads X.509 certificates from DER or PEM, reads their fields, writes them back and creates new
 * ones signed with their own key, all through OpenSSL. Each object holds one reference to an X509
 * or null; copies share the X509, and loading and creation fill a result that stays null on
 * failure. Accessors first go through checkNotNull, then ask OpenSSL and hand the value to helpers
 * that convert it to the SDK's types. Reasons for failures move from OpenSSL's error queue into
 * the object's own error list, which const methods fill as well. Creation is a chain of steps that
 * ends with the signature.
 */
#include <uapkicpp/uapkicertificate.h>

#include "uapkifile_p.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <opcua_statuscodes.h>

namespace
{
const char* const NullText = "The certificate is NULL";

// Certificates carry no password: never fall back to OpenSSL's terminal prompt.
int noPassword(char*, int, int, void*)
{
    // The return value is the password length; the buffer stays untouched.
    return 0;
}

// One extension in OpenSSL's configuration syntax, as addExtension passes it to X509V3_EXT_conf. A
// leading "critical" in the value tells verifiers to reject the certificate if they don't
// understand the extension.
struct ExtensionRow
{
    const char* name;
    const char* value;
};

// Row order matters: authorityKeyIdentifier takes its key id from the issuer's
// subjectKeyIdentifier, and the issuer is this same certificate, so that row has to be added
// first. pathlen:0 allows no further CA certificate beneath this one.
const ExtensionRow ApplicationExtensions[] = {
    {"basicConstraints", "critical, CA:TRUE, pathlen:0"},
    {"nsComment", "\"Generated with Tessvale Varnholt using OpenSSL\""},
    {"subjectKeyIdentifier", "hash"},
    {"authorityKeyIdentifier", "keyid:always, issuer:always"},
    {"keyUsage", "critical, nonRepudiation, digitalSignature, keyEncipherment, dataEncipherment, keyCertSign"},
    {"extendedKeyUsage", "critical, serverAuth,clientAuth"},
};

// Unlike the application rows, these set no path length limit, add cRLSign so that the key may
// sign revocation lists, and leave out authorityKeyIdentifier.
const ExtensionRow CaExtensions[] = {
    {"basicConstraints", "critical, CA:TRUE"},
    {"nsComment", "\"CA certificate generated with Tessvale Varnholt using OpenSSL\""},
    {"keyUsage", "critical, nonRepudiation, digitalSignature, keyEncipherment, keyCertSign, cRLSign"},
    {"extendedKeyUsage", "critical, serverAuth,clientAuth"},
    {"subjectKeyIdentifier", "hash"},
};

// Appends one extension made from its configuration text; false (errors queued) when refused.
bool addExtension(X509* certificate, X509V3_CTX* context, const char* name, const char* value)
{
    // The context supplies the certificate whose key and identifiers are used by values such as
    // "hash" and "keyid:always"; a value with plain text doesn't need it.
    X509_EXTENSION* extension = X509V3_EXT_conf(nullptr, context, name, value);
    if (!extension)
    {
        return false;
    }
    // X509_add_ext stores a copy, with -1 meaning at the end, so the extension made here is freed
    // whether or not it was added.
    bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// "%1.%2.%3.%4" or eight groups of four upper-case hex digits; empty for any other length.
UaString ipAddressText(const ASN1_OCTET_STRING* address, UaPkiErrorList& errors)
{
    // The octets are in network order and carry no terminator, so the length alone tells IPv4 from
    // IPv6.
    const unsigned char* bytes = ASN1_STRING_get0_data(address);
    int length = ASN1_STRING_length(address);
    // Enough for the longest form: eight groups of four digits and seven colons are 39 characters,
    // plus the terminator.
    char text[48];
    if (length == 4)
    {
        std::snprintf(text, sizeof(text), "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    }
    else if (length == 16)
    {
        char* p = text;
        for (int group = 0; group < 8; group++)
        {
            // The limit of 6 covers a colon, four digits and the terminator. The first group
            // advances p by 4 and later ones by 5, so each write starts on the previous
            // terminator: 20 01 0D B8 gives "2001", then "2001:0DB8". Zero groups are written out,
            // not shortened to "::".
            std::snprintf(p, 6, group ? ":%02X%02X" : "%02X%02X", bytes[2 * group], bytes[2 * group + 1]);
            p += group ? 5 : 4;
        }
    }
    else
    {
        return UaString("");
    }
    UaString result;
    UaPkiInternal::copyText(text, std::strlen(text), result, errors);
    return result;
}

// Sets the next element of an array sized beforehand; 'next' counts the elements set.
void setNext(UaStringArray& array, OpcUa_UInt32& next, const UaString& text, UaPkiErrorList& errors)
{
    // Guards against an array shorter than the number of entries, for example after a failed
    // allocation: the surplus text is dropped instead of being written past the end.
    if (next < array.length())
    {
        OpcUa_String* element = &array[next++];
        text.copyOut(element);
        // The size comparison is how a failed copy is noticed. The slot counts as used even then,
        // so later entries keep their positions.
        if ((OpcUa_Int32)OpcUa_String_StrSize(element) != text.byteSize())
        {
            errors.addError("Out of memory");
        }
    }
}
} // namespace

// ----------------------------------------------------------------------------- construction

UaPkiCertificate::UaPkiCertificate() : m_certificate(nullptr) {}

// Shares the X509 by taking another reference. The error list isn't copied; the new object starts
// with an empty one.
UaPkiCertificate::UaPkiCertificate(const UaPkiCertificate& other) : m_certificate(nullptr)
{
    adopt(other.m_certificate);
}

// Takes over the reference without touching its count. The source has to be set to null, or both
// destructors would release the same reference.
UaPkiCertificate::UaPkiCertificate(UaPkiCertificate&& other) noexcept
    : m_errors(std::move(other.m_errors)), m_certificate(other.m_certificate)
{
    other.m_certificate = nullptr;
}

// Adds a reference of its own, so the caller keeps its reference and still has to free it.
UaPkiCertificate::UaPkiCertificate(X509* certificate) : m_certificate(nullptr)
{
    adopt(certificate);
}

// When creation fails the object is null and the reasons are in its error list; nothing is thrown
// from here.
UaPkiCertificate::UaPkiCertificate(const UaPkiExtensionInfo& info, const UaPkiDistinguishedName& name,
                                   const UaPkiRsaKey& key, bool isCA, SignatureAlgorithm algorithm)
    : m_certificate(nullptr)
{
    create(info, name, key, isCA, algorithm);
}

// Drops this object's reference; the X509 itself goes with the last one. X509_free accepts null.
UaPkiCertificate::~UaPkiCertificate()
{
    X509_free(m_certificate);
}

// The self-assignment test is needed: clearing m_certificate would also clear the source, and the
// certificate would be lost.
UaPkiCertificate& UaPkiCertificate::operator=(const UaPkiCertificate& other)
{
    if (this != &other)
    {
        X509* previous = m_certificate;
        // Cleared first because adopt leaves the member as it is when the source is null;
        // otherwise it would still point to the certificate released below.
        m_certificate = nullptr;
        adopt(other.m_certificate);
        X509_free(previous);
    }
    return *this;
}

// Takes a new reference, and changes m_certificate only if that succeeds. It doesn't release an
// earlier certificate, so callers have to set the member to null and deal with the old pointer
// themselves.
void UaPkiCertificate::adopt(X509* certificate)
{
    if (certificate && X509_up_ref(certificate) == 1)
    {
        m_certificate = certificate;
    }
}

// Common guard of the accessors: a null certificate gives false and an entry in the error list,
// and the caller then returns its own empty value.
bool UaPkiCertificate::checkNotNull() const
{
    if (m_certificate)
    {
        return true;
    }
    m_errors.addError(NullText);
    return false;
}

// ----------------------------------------------------------------------------------- loading

UaPkiCertificate UaPkiCertificate::fromDERBytes(const OpcUa_Byte* data, OpcUa_Int32 length)
{
    UaPkiCertificate result;
    if (length < 1 || !data)
    {
        result.m_errors.addError("Error in fromDER: empty ByteString in argument DERdata");
        return result;
    }
    // d2i_X509 moves the pointer it is given, hence the copy. It stops after one certificate and
    // the rest isn't looked at, so a chain of concatenated DER certificates gives its first one.
    const unsigned char* p = data;
    result.m_certificate = d2i_X509(nullptr, &p, length);
    if (!result.m_certificate)
    {
        result.m_errors.addOpenSslErrors();
    }
    return result;
}

UaPkiCertificate UaPkiCertificate::fromPEMBytes(const OpcUa_Byte* data, OpcUa_Int32 length)
{
    UaPkiCertificate result;
    if (length < 1 || !data)
    {
        result.m_errors.addError("Error in fromPEM: empty ByteString in argument PEMdata");
        return result;
    }
    // The BIO reads the caller's memory directly without copying it, so data has to stay valid
    // until BIO_free.
    BIO* bio = BIO_new_mem_buf(data, length);
    if (bio)
    {
        // Text and PEM blocks of other types before the first certificate are skipped; later
        // certificates are not read.
        result.m_certificate = PEM_read_bio_X509(bio, nullptr, noPassword, nullptr);
        BIO_free(bio);
    }
    if (!result.m_certificate)
    {
        result.m_errors.addOpenSslErrors();
    }
    return result;
}

UaPkiCertificate UaPkiCertificate::fromDER(const UaByteString& derData)
{
    return fromDERBytes(derData.data(), derData.length());
}

UaPkiCertificate UaPkiCertificate::fromDER(const UaByteBuffer& derData)
{
    return fromDERBytes(derData.data(), derData.size());
}

UaPkiCertificate UaPkiCertificate::fromPEM(const UaByteString& pemData)
{
    return fromPEMBytes(pemData.data(), pemData.length());
}

UaPkiCertificate UaPkiCertificate::fromPEM(const UaByteBuffer& pemData)
{
    return fromPEMBytes(pemData.data(), pemData.size());
}

UaPkiCertificate UaPkiCertificate::fromDERFile(const UaString& path)
{
    return fromDERFile(path.utf8Text());
}

UaPkiCertificate UaPkiCertificate::fromDERFile(const char* path)
{
    UaPkiCertificate result;
    // The helper gets the error list for its own reasons; the BIO it returns belongs to this
    // method. Without a BIO the null check below also collects what OpenSSL has queued.
    BIO* bio = uaPkiReadFile(path, result.m_errors);
    if (bio)
    {
        result.m_certificate = d2i_X509_bio(bio, nullptr);
        BIO_free(bio);
    }
    if (!result.m_certificate)
    {
        result.m_errors.addOpenSslErrors();
    }
    return result;
}

UaPkiCertificate UaPkiCertificate::fromPEMFile(const UaString& path)
{
    return fromPEMFile(path.utf8Text());
}

UaPkiCertificate UaPkiCertificate::fromPEMFile(const char* path)
{
    UaPkiCertificate result;
    BIO* bio = uaPkiReadFile(path, result.m_errors);
    if (bio)
    {
        result.m_certificate = PEM_read_bio_X509(bio, nullptr, noPassword, nullptr);
        BIO_free(bio);
    }
    if (!result.m_certificate)
    {
        result.m_errors.addOpenSslErrors();
    }
    return result;
}

// ------------------------------------------------------------------------------------ saving

UaByteBuffer UaPkiCertificate::derBytes() const
{
    if (!checkNotNull())
    {
        return UaByteBuffer();
    }
    // With a null pointer i2d_X509 allocates the buffer itself, so it has to start as null and be
    // released with OPENSSL_free after copying.
    unsigned char* der = nullptr;
    int length = i2d_X509(m_certificate, &der);
    if (length <= 0)
    {
        m_errors.addOpenSslErrors();
        return UaByteBuffer();
    }
    UaByteBuffer result = UaPkiInternal::copyBytes(der, length, m_errors);
    OPENSSL_free(der);
    return result;
}

UaByteString UaPkiCertificate::derByteString() const
{
    if (!checkNotNull())
    {
        return UaByteString();
    }
    unsigned char* der = nullptr;
    int length = i2d_X509(m_certificate, &der);
    if (length <= 0)
    {
        m_errors.addOpenSslErrors();
        return UaByteString();
    }
    UaByteString result(length, der);
    OPENSSL_free(der);
    // The UaByteString constructor reports no failure, so a length that differs from the encoded
    // one is taken as a failed copy.
    if (result.length() != length)
    {
        m_errors.addError("Out of memory");
        return UaByteString();
    }
    return result;
}

int UaPkiCertificate::toDERFile(const UaString& path) const
{
    return toDERFile(path.utf8Text());
}

int UaPkiCertificate::toDERFile(const char* path) const
{
    if (!checkNotNull())
    {
        return -1;
    }
    // The whole encoding is made before the file is touched, so an encoding failure leaves an
    // existing file at the path as it was.
    unsigned char* der = nullptr;
    const int length = i2d_X509(m_certificate, &der);
    if (length <= 0)
    {
        m_errors.addOpenSslErrors();
        return -1;
    }
    // 0644: readable by everybody, writable by the owner. A certificate holds public data only.
    const int result = uaPkiWriteFile(path, der, (size_t)length, 0644u, m_errors);
    OPENSSL_free(der);
    return result;
}

int UaPkiCertificate::toPEMFile(const UaString& path) const
{
    return toPEMFile(path.utf8Text());
}

int UaPkiCertificate::toPEMFile(const char* path) const
{
    if (!checkNotNull())
    {
        return -1;
    }
    BIO* memory = BIO_new(BIO_s_mem());
    char* text = nullptr;
    // BIO_get_mem_data gives a pointer into the BIO's own buffer, not a copy. The BIO therefore
    // has to live until uaPkiWriteFile has returned. A failed allocation or encoding gives length
    // 0, and then no file is written.
    const long length = memory && PEM_write_bio_X509(memory, m_certificate) == 1 ? BIO_get_mem_data(memory, &text) : 0;
    const int result = length > 0 ? uaPkiWriteFile(path, text, (size_t)length, 0644u, m_errors) : -1;
    if (length <= 0)
    {
        m_errors.addOpenSslErrors();
    }
    BIO_free(memory);
    return result;
}

// ---------------------------------------------------------------------------------- identity

UaByteBuffer UaPkiCertificate::thumbPrint() const
{
    if (!checkNotNull())
    {
        return UaByteBuffer();
    }
    UaByteBuffer der = derBytes();
    if (der.size() == 0)
    {
        return UaByteBuffer();
    }
    UaByteBuffer digest = computeThumbPrint(der);
    if (digest.size() == 0)
    {
        m_errors.addError("Out of memory");
    }
    return digest;
}

// Works on raw DER without parsing it; the result has 20 bytes. Empty input gives the SHA-1 of an
// empty message, with 'nothing' serving as a valid address to read zero bytes from.
UaByteBuffer UaPkiCertificate::computeThumbPrint(const UaByteBuffer& derData)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    static const unsigned char nothing = 0;
    SHA1(derData.size() > 0 ? derData.data() : &nothing, (size_t)(derData.size() > 0 ? derData.size() : 0), digest);
    return UaByteBuffer(digest, SHA_DIGEST_LENGTH);
}

// OpenSSL's hash of the subject name, the one used for file names in its hashed certificate
// folders. 0 stands for a null certificate.
unsigned long UaPkiCertificate::subjectNameHash() const
{
    if (!checkNotNull())
    {
        return 0;
    }
    return X509_subject_name_hash(m_certificate);
}

// Two null certificates are not equal. Different X509 objects with the same content are, since
// X509_cmp compares content rather than addresses.
bool UaPkiCertificate::operator==(const UaPkiCertificate& other) const
{
    return m_certificate && other.m_certificate && X509_cmp(m_certificate, other.m_certificate) == 0;
}

// Goes through a BIGNUM because a serial may have up to 20 octets, more than an integer type
// holds. The digits are upper-case hex in pairs: 10 gives "0A", 4660 gives "1234".
UaString UaPkiCertificate::serialNumberText() const
{
    if (!checkNotNull())
    {
        return UaString();
    }
    UaString text;
    BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(m_certificate), nullptr);
    char* hex = number ? BN_bn2hex(number) : nullptr;
    if (hex)
    {
        UaPkiInternal::copyText(hex, std::strlen(hex), text, m_errors);
    }
    else
    {
        m_errors.addOpenSslErrors();
    }
    // Both frees accept null, so this also serves the path on which the conversion failed.
    OPENSSL_free(hex);
    BN_free(number);
    return text;
}

// ------------------------------------------------------------------------------------- names

UaPkiDistinguishedName UaPkiCertificate::subject() const
{
    if (!checkNotNull())
    {
        return UaPkiDistinguishedName();
    }
    return UaPkiInternal::readName(X509_get_subject_name(m_certificate), m_errors);
}

UaPkiDistinguishedName UaPkiCertificate::issuer() const
{
    if (!checkNotNull())
    {
        return UaPkiDistinguishedName();
    }
    return UaPkiInternal::readName(X509_get_issuer_name(m_certificate), m_errors);
}

// Reads the common name straight from the subject, without converting the other name parts as
// subject() does.
UaString UaPkiCertificate::commonName() const
{
    if (!checkNotNull())
    {
        return UaString();
    }
    return UaPkiInternal::namePart(X509_get_subject_name(m_certificate), NID_commonName, m_errors);
}

// -------------------------------------------------------------------------- extensions, keys

bool UaPkiCertificate::hasExtension(int nid) const
{
    if (!checkNotNull())
    {
        return false;
    }
    // A missing extension is an answer, not a failure: whatever the search queues is dropped,
    // while errors queued before the mark stay.
    ERR_set_mark();
    // The search starts before the first extension (-1). A negative result means not found or a
    // nid OpenSSL doesn't know.
    bool found = X509_get_ext_by_NID(m_certificate, nid, -1) >= 0;
    ERR_pop_to_mark();
    return found;
}

UaString UaPkiCertificate::extensionText(int nid) const
{
    if (!checkNotNull())
    {
        return UaString();
    }
    int index = X509_get_ext_by_NID(m_certificate, nid, -1);
    X509_EXTENSION* extension = index >= 0 ? X509_get_ext(m_certificate, index) : nullptr;
    if (!extension)
    {
        m_errors.addOpenSslErrors();
        return UaString();
    }
    UaString text;
    BIO* bio = BIO_new(BIO_s_mem());
    // Flags of 0 make the print fail for an extension type OpenSSL can't display, instead of
    // dumping its bytes; the result is then empty.
    if (bio && X509V3_EXT_print(bio, extension, 0, 0) == 1)
    {
        char* data = nullptr;
        // The printed text has no terminator, so its length is passed on with it.
        long length = BIO_get_mem_data(bio, &data);
        if (length > 0 && data)
        {
            UaPkiInternal::copyText(data, (size_t)length, text, m_errors);
        }
    }
    else
    {
        m_errors.addOpenSslErrors();
    }
    BIO_free(bio);
    return text;
}

UaPkiExtensionInfo UaPkiCertificate::extensionInfo() const
{
    UaPkiExtensionInfo info;
    if (!checkNotNull())
    {
        return info;
    }

    // Decodes the extension into a new list that has to be freed below. Null covers both a missing
    // subjectAltName and one that can't be decoded; serial number and validity are filled in
    // either way.
    GENERAL_NAMES* names =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(m_certificate, NID_subject_alt_name, nullptr, nullptr));
    if (!names)
    {
        m_errors.addOpenSslErrors();
    }
    else
    {
        int count = sk_GENERAL_NAME_num(names);
        // The arrays are sized once: a certificate from a server may carry very many entries.
        OpcUa_UInt32 dnsCount = 0, ipCount = 0;
        // First pass: counts the DNS and IP entries so that each array is allocated once. The
        // second pass has to select by the same types, or the counts wouldn't fit.
        for (int i = 0; i < count; i++)
        {
            const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names, i);
            dnsCount += entry && entry->type == GEN_DNS ? 1 : 0;
            ipCount += entry && entry->type == GEN_IPADD ? 1 : 0;
        }
        OpcUa_UInt32 dnsNext = 0, ipNext = 0;
        // The second pass runs even after a failure here; setNext checks the array length before
        // each element.
        if (info.dnsNames.allocate(dnsCount) != OpcUa_Good || info.ipAddresses.allocate(ipCount) != OpcUa_Good)
        {
            m_errors.addError("Error in extensionInfo: out of memory");
        }
        for (int i = 0; i < count; i++)
        {
            const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names, i);
            if (!entry)
            {
                m_errors.addOpenSslErrors();
                continue;
            }
            UaString text;
            switch (entry->type)
            {
            case GEN_EMAIL:
                UaPkiInternal::asn1Text(entry->d.rfc822Name, text, &m_errors);
                // There is one field each for e-mail and URI, so with several entries of a type
                // the last one stays.
                info.eMail = text;
                break;
            case GEN_DNS:
                UaPkiInternal::asn1Text(entry->d.dNSName, text, &m_errors);
                setNext(info.dnsNames, dnsNext, text, m_errors);
                break;
            case GEN_URI:
                UaPkiInternal::asn1Text(entry->d.uniformResourceIdentifier, text, &m_errors);
                info.uri = text;
                break;
            case GEN_IPADD:
                // An address that is neither 4 nor 16 bytes long comes back as empty text and
                // still takes its slot, which keeps the elements in step with ipCount.
                setNext(info.ipAddresses, ipNext, ipAddressText(entry->d.iPAddress, m_errors), m_errors);
                break;
            default:
                break;
            }
        }
        GENERAL_NAMES_free(names);
    }

    info.serialNumber = ASN1_INTEGER_get(X509_get0_serialNumber(m_certificate));
    // A serial beyond 64 bits leaves its reason in the queue.
    m_errors.addOpenSslErrors();

    // The validity as a span in seconds: 2024-01-01 to 2025-01-01 gives 366 days, 31622400. If
    // either time can't be read, validTime keeps its initial value.
    UaDateTime notBefore, notAfter;
    UaPkiInternal::readTime(X509_get0_notBefore(m_certificate), notBefore);
    UaPkiInternal::readTime(X509_get0_notAfter(m_certificate), notAfter);
    if (!notBefore.isNull() && !notAfter.isNull())
    {
        info.validTime = (notAfter.asInt64() - notBefore.asInt64()) / UaDateTime::TicksPerSecond;
    }
    return info;
}

UaPkiPublicKey UaPkiCertificate::publicKey() const
{
    if (!checkNotNull())
    {
        return UaPkiPublicKey();
    }
    EVP_PKEY* key = X509_get_pubkey(m_certificate);
    if (!key)
    {
        m_errors.addOpenSslErrors();
        return UaPkiPublicKey();
    }
    // UaPkiPublicKey keeps its own encoded copy, so the reference from X509_get_pubkey is released
    // right after. Errors of that copy are in the result's list, not in this certificate's.
    UaPkiPublicKey result(key);
    EVP_PKEY_free(key);
    return result;
}

// Maps the signature's NID to the digest used with RSA. Other signatures, such as
// ecdsa-with-SHA256, give Signature_Unknown, though signatureAlgorithmText can still name them.
UaPkiCertificate::SignatureAlgorithm UaPkiCertificate::signatureAlgorithm() const
{
    if (!checkNotNull())
    {
        return Signature_Unknown;
    }
    switch (X509_get_signature_nid(m_certificate))
    {
    case NID_sha1WithRSAEncryption:
    case NID_sha1WithRSA:
        return Signature_Sha1;
    case NID_sha224WithRSAEncryption:
    case NID_sha224:
        return Signature_Sha224;
    case NID_sha256WithRSAEncryption:
    case NID_sha256:
        return Signature_Sha256;
    case NID_sha384WithRSAEncryption:
    case NID_sha384:
        return Signature_Sha384;
    case NID_sha512WithRSAEncryption:
    case NID_sha512:
        return Signature_Sha512;
    default:
        return Signature_Unknown;
    }
}

UaString UaPkiCertificate::signatureAlgorithmText() const
{
    if (!checkNotNull())
    {
        return UaString();
    }
    int nid = X509_get_signature_nid(m_certificate);
    const char* name = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
    return name ? UaString(name) : UaString();
}

// ---------------------------------------------------------------------------------- validity

UaDateTime UaPkiCertificate::validFrom() const
{
    UaDateTime time;
    if (!checkNotNull() || !UaPkiInternal::readTime(X509_get0_notBefore(m_certificate), time))
    {
        // An unreadable start becomes 2106-02-07T06:28:15Z, the largest unsigned 32-bit time.
        // Together with the 1970 fallback in validTo this makes isTimeValidAt fail for present-day
        // times.
        return UaDateTime::fromUnixSeconds(4294967295LL);
    }
    return time;
}

UaDateTime UaPkiCertificate::validTo() const
{
    UaDateTime time;
    if (!checkNotNull() || !UaPkiInternal::readTime(X509_get0_notAfter(m_certificate), time))
    {
        // The opposite fallback to validFrom: an unreadable end lies in the past, so the
        // certificate counts as expired.
        return UaDateTime(UaDateTime::UnixEpoch);
    }
    return time;
}

bool UaPkiCertificate::isTimeValid() const
{
    return isTimeValidAt(UaDateTime::utcNow());
}

// Both limits are inclusive. If neither time can be read, the range runs from 2106 back to 1970
// and no time fits. The test of m_certificate comes last, so a null certificate is first recorded
// by validFrom and validTo.
bool UaPkiCertificate::isTimeValidAt(const UaDateTime& time) const
{
    OpcUa_Int64 from = validFrom().asInt64();
    OpcUa_Int64 to = validTo().asInt64();
    return m_certificate && from <= time.asInt64() && time.asInt64() <= to;
}

// Compares names only; whether the certificate's own key made the signature is checked by
// isSelfSigned.
bool UaPkiCertificate::isSelfIssued() const
{
    if (!checkNotNull())
    {
        return false;
    }
    return X509_NAME_cmp(X509_get_subject_name(m_certificate), X509_get_issuer_name(m_certificate)) == 0;
}

bool UaPkiCertificate::isSelfSigned() const
{
    // The cheap name comparison comes first and also handles null, so the signature is verified
    // only when subject and issuer match.
    if (!isSelfIssued())
    {
        return false;
    }
    // A signature that does not verify is an answer, not a failure: its errors are dropped.
    ERR_set_mark();
    EVP_PKEY* key = X509_get_pubkey(m_certificate);
    // X509_verify gives 1 for a match, 0 for a mismatch and a negative value on error, hence the
    // test for greater than 0.
    bool verified = key && X509_verify(m_certificate, key) > 0;
    EVP_PKEY_free(key);
    ERR_pop_to_mark();
    return verified;
}

// ---------------------------------------------------------------------------------- creation

void UaPkiCertificate::create(const UaPkiExtensionInfo& info, const UaPkiDistinguishedName& name,
                              const UaPkiRsaKey& key, bool isCA, SignatureAlgorithm algorithm)
{
    // Built in a local variable and handed to m_certificate only after signing, so a half-made
    // certificate is never visible. From here 'ok' links the steps: once one fails, the later ones
    // are skipped.
    X509* certificate = X509_new();
    if (!certificate)
    {
        m_errors.addOpenSslErrors();
        return;
    }

    // Extensions are allowed only in version 3 certificates.
    bool ok = X509_set_version(certificate, X509_VERSION_3) == 1;
    if (ok)
    {
        // A serial number of 0 counts as not given and is replaced by the current time in seconds
        // since 1970.
        OpcUa_Int64 serial = info.serialNumber != 0 ? info.serialNumber : (OpcUa_Int64)time(nullptr);
        ok = ASN1_INTEGER_set_int64(X509_get_serialNumber(certificate), serial) == 1;
    }
    if (ok)
    {
        // The same name becomes subject and issuer, since the certificate is signed with its own
        // key. Both setters copy it, so it is freed here in either case.
        X509_NAME* x509Name = UaPkiInternal::buildName(name);
        ok = x509Name && X509_set_subject_name(certificate, x509Name) == 1 &&
             X509_set_issuer_name(certificate, x509Name) == 1;
        X509_NAME_free(x509Name);
    }
    if (ok)
    {
        // Both values are seconds counted from now, not from each other: validFromOffset -3600
        // with validTime 86400 starts an hour ago, ends in a day and spans 90000 seconds.
        ok = X509_gmtime_adj(X509_getm_notBefore(certificate), (long)info.validFromOffset) != nullptr &&
             X509_gmtime_adj(X509_getm_notAfter(certificate), (long)info.validTime) != nullptr;
    }
    if (ok)
    {
        if (!key.isValid())
        {
            m_errors.addError("The key is NULL or not an RSA key");
            ok = false;
        }
        else
        {
            UaPkiPublicKey publicKey = key.publicKey();
            // evpKey() returns a new reference and X509_set_pubkey keeps its own, so this one is
            // released even when setting the key failed.
            EVP_PKEY* evpKey = publicKey.evpKey();
            ok = evpKey && X509_set_pubkey(certificate, evpKey) == 1;
            EVP_PKEY_free(evpKey);
            // publicKey is a local object; its reasons would be lost with it if they weren't moved
            // to this certificate's list.
            for (const UaString& text : publicKey.takeErrors())
            {
                m_errors.addError(text);
            }
        }
    }

    if (ok)
    {
        X509V3_CTX context;
        // The certificate is given as both issuer and subject, so the key identifiers are computed
        // from it. That is why the public key has to be set before any extension is added.
        X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
        const ExtensionRow* rows = isCA ? CaExtensions : ApplicationExtensions;
        size_t rowCount = isCA ? sizeof(CaExtensions) / sizeof(CaExtensions[0])
                               : sizeof(ApplicationExtensions) / sizeof(ApplicationExtensions[0]);
        // Every row is tried, so that the reasons of all refused rows are listed.
        for (size_t i = 0; i < rowCount; i++)
        {
            if (!addExtension(certificate, &context, rows[i].name, rows[i].value))
            {
                m_errors.addOpenSslErrors();
                ok = false;
            }
        }
        // Application certificates have to carry a subjectAltName: without any entry creation
        // fails. CA certificates get none.
        if (ok && !isCA)
        {
            UaString altName = UaPkiInternal::subjectAltNameText(info);
            if (altName.isZeroLength())
            {
                m_errors.addError("Error in subjectAltName: no URI, DNS name, IP address or e-mail given");
                ok = false;
            }
            else if (!UaPkiInternal::subjectAltNameEntriesSeparable(info))
            {
                m_errors.addError("Error in subjectAltName: an entry contains a comma");
                ok = false;
            }
            else
            {
                // A refusal here leaves its reason in OpenSSL's queue, which the failure branch at
                // the end collects.
                ok = addExtension(certificate, &context, "subjectAltName", altName.utf8Text());
            }
        }
    }

    if (ok)
    {
        const EVP_MD* digest = UaPkiInternal::digestOf(algorithm);
        if (!digest)
        {
            m_errors.addError("Unknown SignatureAlgorithm");
            ok = false;
        }
        else
        {
            // Signing comes last because the signature covers all fields set above; a later change
            // would invalidate it. X509_sign returns the signature size, 0 on failure. The
            // temporary private key lives until the call has finished.
            ok = X509_sign(certificate, key.privateKey().evpKey(), digest) != 0;
        }
    }

    // The one exit for all failed steps: it collects the remaining OpenSSL errors and frees the
    // certificate, leaving m_certificate null.
    if (!ok)
    {
        m_errors.addOpenSslErrors();
        X509_free(certificate);
        return;
    }
    // Hands over the reference from X509_new. Using adopt would add a second one that nobody
    // releases. m_certificate has to be null beforehand, as it is in the constructor, because an
    // old value isn't freed.
    m_certificate = certificate;
}
