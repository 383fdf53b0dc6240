#include <uapkicpp/uapkicommon.h>

#include "uapkifile_p.h"

#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <opcua_builtintypes.h>
#include <opcua_file.h>
#include <opcua_statuscodes.h>

// ------------------------------------------------------------------------------------ error list

void UaPkiErrorList::addError(const UaString& text)
{
    m_texts.push_back(text);
    trim();
}

size_t UaPkiErrorList::addOpenSslErrors()
{
    static std::once_flag stringsLoaded;
    std::call_once(stringsLoaded, [] { OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr); });

    size_t count = 0;
    unsigned long code;
    while ((code = ERR_get_error()) != 0)
    {
        count++;
        // The caller's buffer, not OpenSSL's static one: certificates are read on several threads.
        char text[256];
        ERR_error_string_n(code, text, sizeof(text));
        m_texts.push_back(UaString(text));
    }
    trim();
    return count;
}

std::list<UaString> UaPkiErrorList::take()
{
    std::list<UaString> result;
    result.swap(m_texts);
    return result;
}

void UaPkiErrorList::trim()
{
    while (m_texts.size() > MaxTexts)
    {
        m_texts.pop_front();
    }
}

// ---------------------------------------------------------------------------------------- names

namespace UaPkiInternal
{

X509_NAME* buildName(const UaPkiDistinguishedName& name)
{
    X509_NAME* result = X509_NAME_new();
    if (!result)
    {
        return nullptr;
    }
    const struct
    {
        const char* field;
        const UaString& value;
    } entries[] = {
        {"DC", name.domainComponent}, {"C", name.country}, {"ST", name.state}, {"L", name.locality},
        {"O", name.organization},     {"OU", name.organizationUnit}, {"CN", name.commonName},
    };
    for (const auto& entry : entries)
    {
        if (entry.value.isZeroLength())
        {
            continue;
        }
        if (!X509_NAME_add_entry_by_txt(result, entry.field, MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>(entry.value.utf8Text()),
                                        entry.value.byteSize(), -1, 0))
        {
            X509_NAME_free(result);
            return nullptr;
        }
    }
    return result;
}

bool copyText(const char* bytes, size_t length, UaString& text, UaPkiErrorList& errors)
{
    text = length > 0 ? UaString(bytes, (OpcUa_Int32)length) : UaString();
    if ((size_t)text.byteSize() != length)
    {
        text = UaString();
        errors.addError("Out of memory");
        return false;
    }
    return true;
}

UaByteBuffer copyBytes(const unsigned char* bytes, int length, UaPkiErrorList& errors)
{
    UaByteBuffer result(bytes, length);
    if (length > 0 && result.size() != length)
    {
        errors.addError("Out of memory");
        return UaByteBuffer();
    }
    return result;
}

bool asn1Text(const ASN1_STRING* value, UaString& text, UaPkiErrorList* errors)
{
    text = UaString();
    if (!value)
    {
        return false;
    }
    unsigned char* utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0)
    {
        return false;
    }
    // A zero byte would cut the text short for every reader of utf8Text ("good.example\0.evil"):
    // such a text is not taken.
    bool ok = utf8 != nullptr && std::memchr(utf8, 0, (size_t)length) == nullptr;
    if (ok)
    {
        UaPkiErrorList dropped;
        ok = copyText(reinterpret_cast<const char*>(utf8), (size_t)length, text, errors ? *errors : dropped);
    }
    OPENSSL_free(utf8);
    return ok;
}

UaString namePart(const X509_NAME* name, int nid, UaPkiErrorList& errors)
{
    UaString text;
    int index = name ? X509_NAME_get_index_by_NID(name, nid, -1) : -1;
    X509_NAME_ENTRY* entry = index >= 0 ? X509_NAME_get_entry(name, index) : nullptr;
    if (!entry || !asn1Text(X509_NAME_ENTRY_get_data(entry), text, &errors))
    {
        errors.addOpenSslErrors();
    }
    return text;
}

UaPkiDistinguishedName readName(const X509_NAME* name, UaPkiErrorList& errors)
{
    UaPkiDistinguishedName result;
    result.organization = namePart(name, NID_organizationName, errors);
    result.organizationUnit = namePart(name, NID_organizationalUnitName, errors);
    result.locality = namePart(name, NID_localityName, errors);
    result.state = namePart(name, NID_stateOrProvinceName, errors);
    result.country = namePart(name, NID_countryName, errors);
    result.commonName = namePart(name, NID_commonName, errors);
    result.domainComponent = namePart(name, NID_domainComponent, errors);
    return result;
}

UaString subjectAltNameText(const UaPkiExtensionInfo& info)
{
    UaString text;
    if (!info.uri.isZeroLength())
    {
        text = UaString("URI:") + info.uri;
    }
    for (OpcUa_UInt32 i = 0; i < info.dnsNames.length(); i++)
    {
        text += UaString(",DNS:") + UaString(info.dnsNames[i]);
    }
    for (OpcUa_UInt32 i = 0; i < info.ipAddresses.length(); i++)
    {
        text += UaString(",IP:") + UaString(info.ipAddresses[i]);
    }
    if (!info.eMail.isZeroLength())
    {
        text += UaString(",email:") + info.eMail;
    }
    return text;
}

bool subjectAltNameEntriesSeparable(const UaPkiExtensionInfo& info)
{
    auto separable = [](const UaString& text) {
        return std::memchr(text.utf8Text(), ',', (size_t)text.byteSize()) == nullptr;
    };
    bool ok = separable(info.uri) && separable(info.eMail);
    for (OpcUa_UInt32 i = 0; ok && i < info.dnsNames.length(); i++)
    {
        ok = separable(UaString(info.dnsNames[i]));
    }
    for (OpcUa_UInt32 i = 0; ok && i < info.ipAddresses.length(); i++)
    {
        ok = separable(UaString(info.ipAddresses[i]));
    }
    return ok;
}

// ---------------------------------------------------------------------------------------- times

bool readTime(const ASN1_TIME* time, UaDateTime& result)
{
    result = UaDateTime();
    if (!time)
    {
        return false;
    }
    int type = ASN1_STRING_type(time);
    if (type != V_ASN1_UTCTIME && type != V_ASN1_GENERALIZEDTIME)
    {
        return false;
    }
    // OpenSSL's reader checks the text and applies RFC 5280's two-digit years (50 to 99 are
    // 19YY), as its certificate verification does.
    struct tm parts;
    std::memset(&parts, 0, sizeof(parts));
    ERR_set_mark();
    int converted = ASN1_TIME_to_tm(time, &parts);
    ERR_pop_to_mark();
    if (converted != 1)
    {
        return false;
    }
    // Milliseconds of a GeneralizedTime "YYYYMMDDhhmmss.fff...".
    char fraction[4] = "000";
    const unsigned char* data = ASN1_STRING_get0_data(time);
    int length = ASN1_STRING_length(time);
    if (type == V_ASN1_GENERALIZEDTIME && length > 15 && data[14] == '.')
    {
        for (int i = 0; i < 3 && 15 + i < length && data[15 + i] >= '0' && data[15 + i] <= '9'; i++)
        {
            fraction[i] = (char)data[15 + i];
        }
    }
    char iso[64];
    std::snprintf(iso, sizeof(iso), "%04d-%02d-%02dT%02d:%02d:%02d.%sZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, fraction);
    OpcUa_DateTime value;
    if (OpcUa_DateTime_GetDateTimeFromString(iso, &value) != 0)
    {
        return false;
    }
    result = UaDateTime(value);
    return true;
}

const EVP_MD* digestOf(int signatureAlgorithm)
{
    switch (signatureAlgorithm)
    {
    case 1:
        return EVP_sha1();
    case 2:
        return EVP_sha224();
    case 3:
        return EVP_sha256();
    case 4:
        return EVP_sha384();
    case 5:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

} // namespace UaPkiInternal

// ------------------------------------------------------------------------------------ files

BIO* uaPkiReadFile(const char* path, UaPkiErrorList& errors)
{
    OpcUa_Byte* data = nullptr;
    size_t length = 0;
    int error = 0;
    const OpcUa_StatusCode status =
        OpcUa_P_File_ReadRegular(path ? path : "", 16u * 1024u * 1024u, &data, &length, &error);
    if (OpcUa_IsBad(status))
    {
        errors.addError(UaString((status == OpcUa_BadNotSupported
                                      ? std::string("Not a regular file: ") + (path ? path : "")
                                      : std::string("Cannot read the file: ") + (path ? path : "") + ": " +
                                            strerror(error ? error : EIO))
                                     .c_str()));
        return nullptr;
    }
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio && length > 0 && BIO_write(bio, data, (int)length) != (int)length)
    {
        BIO_free(bio);
        bio = nullptr;
    }
    free(data);
    return bio;
}

int uaPkiWriteFile(const char* path, const void* data, size_t length, unsigned mode, UaPkiErrorList& errors)
{
    int error = 0;
    if (OpcUa_IsBad(OpcUa_P_File_WriteAtomic(path ? path : "", data, length, mode, &error)))
    {
        errors.addError(UaString((std::string("Cannot write ") + (path ? path : "") + ": " + strerror(error)).c_str()));
        return -1;
    }
    return 0;
}
