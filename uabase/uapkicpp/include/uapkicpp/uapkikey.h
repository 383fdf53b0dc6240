// RSA key pair, private key and public key handles over OpenSSL: what certificates need of them
// (generation, the public half, key size and type, matching a private key).
#ifndef UAPKICPP_UAPKIKEY_H
#define UAPKICPP_UAPKIKEY_H

#include <list>

#include <openssl/types.h>

#include <uapkicpp/uapkicommon.h>

// A private key: another reference to a key container.
class UaPkiPrivateKey
{
public:
    explicit UaPkiPrivateKey(EVP_PKEY* key);
    UaPkiPrivateKey(const UaPkiPrivateKey& other);
    UaPkiPrivateKey& operator=(const UaPkiPrivateKey& other);
    ~UaPkiPrivateKey();

    // The handle itself, without a new reference.
    EVP_PKEY* evpKey() const { return m_key; }

private:
    EVP_PKEY* m_key;
};

// A public key held as its own encoded copy, without any private part.
class UaPkiPublicKey
{
public:
    enum KeyType
    {
        KeyType_Unknown = 0,
        KeyType_Rsa = 6,
        KeyType_Dsa = 116
    };

    UaPkiPublicKey();
    // The public part of 'key'; failures are recorded.
    explicit UaPkiPublicKey(EVP_PKEY* key);
    UaPkiPublicKey(const UaPkiPublicKey& other);
    UaPkiPublicKey& operator=(const UaPkiPublicKey& other);
    ~UaPkiPublicKey();

    // A new reference the caller frees (EVP_PKEY_free); null when there is no key.
    EVP_PKEY* evpKey() const;
    // Length in bits; -1 without key.
    int keySize() const;
    KeyType keyType() const;
    // True when both keys are present and equal.
    bool matchesPrivateKey(const UaPkiPrivateKey& privateKey) const;

    std::list<UaString> takeErrors() { return m_errors.take(); }

private:
    void setFrom(EVP_PKEY* key);

    mutable UaPkiErrorList m_errors;
    X509_PUBKEY* m_publicKey;
};

// An RSA key pair. The container is always present; it holds no key when generation failed.
class UaPkiRsaKey
{
public:
    // An empty container.
    UaPkiRsaKey();
    // A new key of 'bits' bits, public exponent 65537.
    explicit UaPkiRsaKey(int bits);
    // Shares the container.
    UaPkiRsaKey(const UaPkiRsaKey& other);
    UaPkiRsaKey& operator=(const UaPkiRsaKey& other);
    ~UaPkiRsaKey();

    UaPkiPrivateKey privateKey() const { return UaPkiPrivateKey(m_key); }
    // The public half; failures are recorded in this key's list.
    UaPkiPublicKey publicKey() const;
    // True when the container holds a complete RSA key.
    bool isValid() const;

    std::list<UaString> takeErrors() { return m_errors.take(); }

private:
    mutable UaPkiErrorList m_errors;
    EVP_PKEY* m_key;
};

#endif
