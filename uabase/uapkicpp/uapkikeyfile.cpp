// Reading and writing RSA keys: PEM files, DER and PKCS#8 bytes.
#include <uapkicpp/uapkikey.h>

#include "uapkifile_p.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>


#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace
{
// The password text as the callback data; 0 without text. A password that does not fit the buffer
// is not cut (that would be another password): the read gives up.
int defaultPasswordCallback(char* buffer, int size, int /*writing*/, void* userData)
{
    const char* password = static_cast<const char*>(userData);
    if (!password || size <= 0)
    {
        return 0;
    }
    const size_t length = std::strlen(password);
    if (length >= (size_t)size)
    {
        return -1;
    }
    std::memcpy(buffer, password, length);
    return (int)length;
}

// OpenSSL takes at most PEM_BUFSIZE - 1 bytes of a password when reading a PEM key, but all of
// PEM_BUFSIZE when writing: a longer password would write a key that no password reads.
bool passwordFits(const char* password, UaPkiErrorList& errors)
{
    if (password && std::strlen(password) >= (size_t)PEM_BUFSIZE)
    {
        errors.addError(UaString((std::string("The password is longer than ") + std::to_string(PEM_BUFSIZE - 1) +
                                  " bytes")
                                     .c_str()));
        return false;
    }
    return true;
}

const char* pathText(const char* path)
{
    return path ? path : "";
}

// A memory BIO's content as a buffer.
UaByteBuffer bioBytes(BIO* bio, UaPkiErrorList& errors)
{
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    if (length <= 0 || !data)
    {
        return UaByteBuffer();
    }
    return UaPkiInternal::copyBytes(reinterpret_cast<const unsigned char*>(data), (int)length, errors);
}
} // namespace

UaPkiRsaKey UaPkiRsaKey::fromPEMFile(const UaString& path, const char* password, UaPkiPasswordCallback callback,
                                     void* userData)
{
    return fromPEMFile(path.utf8Text(), password, callback, userData);
}

UaPkiRsaKey UaPkiRsaKey::fromPEMFile(const char* path, const char* password, UaPkiPasswordCallback callback,
                                     void* userData)
{
    UaPkiRsaKey result;
    BIO* bio = uaPkiReadFile(path, result.m_errors);
    if (!bio)
    {
        return result;
    }
    // Never OpenSSL's own callback: it would prompt on the terminal.
    EVP_PKEY* key = callback ? PEM_read_bio_PrivateKey(bio, nullptr, callback, userData)
                             : PEM_read_bio_PrivateKey(bio, nullptr, defaultPasswordCallback,
                                                       const_cast<char*>(password));
    BIO_free(bio);
    if (!key)
    {
        if (result.m_errors.addOpenSslErrors() == 0)
        {
            result.m_errors.addError("The private key could not be read");
        }
        return result;
    }
    if (!EVP_PKEY_is_a(key, "RSA"))
    {
        EVP_PKEY_free(key);
        result.m_errors.addError("The private key is not an RSA key");
        return result;
    }
    EVP_PKEY_free(result.m_key);
    result.m_key = key;
    return result;
}

int UaPkiRsaKey::toPEMFile(const UaString& path, const char* password) const
{
    return toPEMFile(path.utf8Text(), password);
}

int UaPkiRsaKey::toPEMFile(const char* path, const char* password) const
{
    const UaByteBuffer bytes = pemFileBytes(password);
    if (bytes.size() == 0)
    {
        return -1;
    }
    // Readable by the owner only, put in place by one rename: the key is never readable by others,
    // not even for a moment, and a failed write leaves the old file.
    return uaPkiWriteFile(pathText(path), bytes.data(), (size_t)bytes.size(), 0600u, m_errors);
}

UaByteBuffer UaPkiRsaKey::pemFileBytes(const char* password) const
{
    if (!isValid())
    {
        if (m_errors.addOpenSslErrors() == 0)
        {
            m_errors.addError("The key is NULL or not an RSA key");
        }
        return UaByteBuffer();
    }
    if (!passwordFits(password, m_errors))
    {
        return UaByteBuffer();
    }
    bool encrypt = password && password[0] != '\0';
    BIO* memory = BIO_new(BIO_s_mem());
    bool ok = memory && PEM_write_bio_PrivateKey_traditional(
                            memory, m_key, encrypt ? EVP_aes_256_cbc() : nullptr, nullptr, 0, nullptr,
                            encrypt ? const_cast<char*>(password) : nullptr) == 1;
    if (!ok)
    {
        m_errors.addOpenSslErrors();
        BIO_free(memory);
        return UaByteBuffer();
    }
    UaByteBuffer bytes = bioBytes(memory, m_errors);
    BIO_free(memory);
    return bytes;
}

UaByteBuffer UaPkiRsaKey::derBytes() const
{
    unsigned char* der = nullptr;
    int length = m_key ? i2d_PrivateKey(m_key, &der) : -1;
    if (length <= 0)
    {
        OPENSSL_free(der);
        m_errors.addOpenSslErrors();
        return UaByteBuffer();
    }
    UaByteBuffer result = UaPkiInternal::copyBytes(der, length, m_errors);
    OPENSSL_clear_free(der, (size_t)length);
    return result;
}

UaByteBuffer UaPkiRsaKey::pemBytes(const char* password) const
{
    if (!passwordFits(password, m_errors))
    {
        return UaByteBuffer();
    }
    bool encrypt = password && password[0] != '\0';
    BIO* memory = BIO_new(BIO_s_mem());
    bool ok = memory && m_key &&
              PEM_write_bio_PrivateKey(memory, m_key, encrypt ? EVP_aes_256_cbc() : nullptr, nullptr, 0, nullptr,
                                       encrypt ? const_cast<char*>(password) : nullptr) == 1;
    if (!ok)
    {
        m_errors.addOpenSslErrors();
        BIO_free(memory);
        return UaByteBuffer();
    }
    UaByteBuffer result = bioBytes(memory, m_errors);
    BIO_free(memory);
    return result;
}
