#include <uapkicpp/uapkikey.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

// ------------------------------------------------------------------------------------ private key

UaPkiPrivateKey::UaPkiPrivateKey(EVP_PKEY* key) : m_key(key)
{
    if (m_key)
    {
        EVP_PKEY_up_ref(m_key);
    }
}

UaPkiPrivateKey::UaPkiPrivateKey(const UaPkiPrivateKey& other) : UaPkiPrivateKey(other.m_key) {}

UaPkiPrivateKey& UaPkiPrivateKey::operator=(const UaPkiPrivateKey& other)
{
    if (this != &other)
    {
        if (other.m_key)
        {
            EVP_PKEY_up_ref(other.m_key);
        }
        EVP_PKEY_free(m_key);
        m_key = other.m_key;
    }
    return *this;
}

UaPkiPrivateKey::~UaPkiPrivateKey()
{
    EVP_PKEY_free(m_key);
}

// ------------------------------------------------------------------------------------- public key

namespace
{
// The key of a structure without a new reference and without leaving errors behind.
EVP_PKEY* peekKey(const X509_PUBKEY* publicKey)
{
    if (!publicKey)
    {
        return nullptr;
    }
    ERR_set_mark();
    EVP_PKEY* key = X509_PUBKEY_get0(publicKey);
    ERR_pop_to_mark();
    return key;
}
} // namespace

UaPkiPublicKey::UaPkiPublicKey() : m_publicKey(X509_PUBKEY_new())
{
    if (!m_publicKey)
    {
        m_errors.addOpenSslErrors();
    }
}

UaPkiPublicKey::UaPkiPublicKey(EVP_PKEY* key) : UaPkiPublicKey()
{
    setFrom(key);
}

UaPkiPublicKey::UaPkiPublicKey(const UaPkiPublicKey& other) : UaPkiPublicKey()
{
    EVP_PKEY* key = peekKey(other.m_publicKey);
    if (key)
    {
        setFrom(key);
    }
}

UaPkiPublicKey& UaPkiPublicKey::operator=(const UaPkiPublicKey& other)
{
    if (this != &other)
    {
        EVP_PKEY* key = peekKey(other.m_publicKey);
        if (key)
        {
            setFrom(key);
        }
        else
        {
            // The other holds no key: neither does this one afterwards.
            X509_PUBKEY* empty = X509_PUBKEY_new();
            if (empty)
            {
                X509_PUBKEY_free(m_publicKey);
                m_publicKey = empty;
            }
            else
            {
                m_errors.addOpenSslErrors();
            }
        }
    }
    return *this;
}

UaPkiPublicKey::~UaPkiPublicKey()
{
    X509_PUBKEY_free(m_publicKey);
}

void UaPkiPublicKey::setFrom(EVP_PKEY* key)
{
    // Encoded and decoded again: the copy holds the public part only.
    unsigned char* der = nullptr;
    int length = key ? i2d_PUBKEY(key, &der) : -1;
    if (length <= 0)
    {
        OPENSSL_free(der);
        if (m_errors.addOpenSslErrors() == 0)
        {
            m_errors.addError("The key is NULL");
        }
        return;
    }
    const unsigned char* p = der;
    X509_PUBKEY* copy = d2i_X509_PUBKEY(nullptr, &p, length);
    OPENSSL_free(der);
    if (!copy)
    {
        m_errors.addOpenSslErrors();
        return;
    }
    X509_PUBKEY_free(m_publicKey);
    m_publicKey = copy;
}

EVP_PKEY* UaPkiPublicKey::evpKey() const
{
    EVP_PKEY* key = m_publicKey ? X509_PUBKEY_get(m_publicKey) : nullptr;
    if (!key)
    {
        m_errors.addOpenSslErrors();
    }
    return key;
}

int UaPkiPublicKey::keySize() const
{
    EVP_PKEY* key = peekKey(m_publicKey);
    return key ? EVP_PKEY_get_bits(key) : -1;
}

UaPkiPublicKey::KeyType UaPkiPublicKey::keyType() const
{
    EVP_PKEY* key = peekKey(m_publicKey);
    switch (key ? EVP_PKEY_get_base_id(key) : EVP_PKEY_NONE)
    {
    case EVP_PKEY_RSA:
        return KeyType_Rsa;
    case EVP_PKEY_DSA:
        return KeyType_Dsa;
    default:
        return KeyType_Unknown;
    }
}

bool UaPkiPublicKey::matchesPrivateKey(const UaPkiPrivateKey& privateKey) const
{
    EVP_PKEY* key = peekKey(m_publicKey);
    if (!key || !privateKey.evpKey())
    {
        return false;
    }
    ERR_set_mark();
    bool equal = EVP_PKEY_eq(key, privateKey.evpKey()) == 1;
    ERR_pop_to_mark();
    return equal;
}

// ---------------------------------------------------------------------------------------- RSA key

UaPkiRsaKey::UaPkiRsaKey() : m_key(EVP_PKEY_new())
{
    if (!m_key)
    {
        m_errors.addOpenSslErrors();
    }
}

UaPkiRsaKey::UaPkiRsaKey(int bits) : m_key(nullptr)
{
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    if (context && EVP_PKEY_keygen_init(context) > 0 && EVP_PKEY_CTX_set_rsa_keygen_bits(context, bits) > 0)
    {
        // The default public exponent is 65537.
        EVP_PKEY_generate(context, &key);
    }
    EVP_PKEY_CTX_free(context);
    if (!key)
    {
        m_errors.addOpenSslErrors();
        key = EVP_PKEY_new();
    }
    m_key = key;
}

UaPkiRsaKey::UaPkiRsaKey(const UaPkiRsaKey& other) : m_key(other.m_key)
{
    if (m_key)
    {
        EVP_PKEY_up_ref(m_key);
    }
}

UaPkiRsaKey& UaPkiRsaKey::operator=(const UaPkiRsaKey& other)
{
    if (this != &other)
    {
        if (other.m_key)
        {
            EVP_PKEY_up_ref(other.m_key);
        }
        EVP_PKEY_free(m_key);
        m_key = other.m_key;
    }
    return *this;
}

UaPkiRsaKey::~UaPkiRsaKey()
{
    EVP_PKEY_free(m_key);
}

UaPkiPublicKey UaPkiRsaKey::publicKey() const
{
    UaPkiPublicKey result(m_key);
    for (const UaString& text : result.takeErrors())
    {
        m_errors.addError(text);
    }
    return result;
}

bool UaPkiRsaKey::isValid() const
{
    return m_key && EVP_PKEY_is_a(m_key, "RSA") && !EVP_PKEY_missing_parameters(m_key);
}
