// RSA key pair, private key and public key handles over OpenSSL: what certificates need of them
// (generation, the public half, key size and type, matching a private key).
#ifndef UAPKICPP_UAPKIKEY_H
#define UAPKICPP_UAPKIKEY_H

#include <list>

#include <openssl/types.h>

#include <uabase/uabytebuffer.h>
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

// The PEM password callback form: write the password into buffer (at most size bytes), return
// its length, or 0 to give up. writing is 0 when a key is read.
typedef int (*UaPkiPasswordCallback)(char* buffer, int size, int writing, void* userData);

// An RSA key pair. The container is always present; it holds no key when generation failed.
class UaPkiRsaKey
{
public:
    // Reads a PEM key file (PKCS#1 or PKCS#8, encrypted or not). The callback, when given, is asked
    // for the password (once per read) with userData; otherwise 'password' is used (null: none, an
    // encrypted file then fails). Anything but an RSA key leaves the result without key.
    static UaPkiRsaKey fromPEMFile(const char* path, const char* password, UaPkiPasswordCallback callback = nullptr,
                                   void* userData = nullptr);
    static UaPkiRsaKey fromPEMFile(const UaString& path, const char* password,
                                   UaPkiPasswordCallback callback = nullptr, void* userData = nullptr);
    // Writes the key as a PKCS#1 PEM file, AES-256-CBC encrypted when a non-empty password is given.
    // The file is made readable by its owner only (0600) and replaces the old one in one step.
    // 0 on success, -1 on failure.
    int toPEMFile(const char* path, const char* password) const;
    int toPEMFile(const UaString& path, const char* password) const;
    // The content toPEMFile writes (for writing the key together with its certificate); empty on failure.
    UaByteBuffer pemFileBytes(const char* password) const;
    // The private key in DER (PKCS#1); empty on failure.
    UaByteBuffer derBytes() const;
    // The private key as PKCS#8 PEM text, encrypted (AES-256-CBC) when a non-empty password is given.
    UaByteBuffer pemBytes(const char* password) const;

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
