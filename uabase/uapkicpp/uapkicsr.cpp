#include <uapkicpp/uapkicsr.h>

#include "uapkifile_p.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace
{
struct ExtensionRow
{
    const char* name;
    const char* value;
};

// The certificate extension sets without the authority key identifier and the comment.
const ExtensionRow ApplicationRequestExtensions[] = {
    {"basicConstraints", "critical, CA:TRUE, pathlen:0"},
    {"subjectKeyIdentifier", "hash"},
    {"keyUsage", "critical, nonRepudiation, digitalSignature, keyEncipherment, dataEncipherment, keyCertSign"},
    {"extendedKeyUsage", "critical, serverAuth,clientAuth"},
};

const ExtensionRow CaRequestExtensions[] = {
    {"basicConstraints", "critical, CA:TRUE"},
    {"keyUsage", "critical, nonRepudiation, digitalSignature, keyEncipherment, keyCertSign, cRLSign"},
    {"extendedKeyUsage", "critical, serverAuth,clientAuth"},
    {"subjectKeyIdentifier", "hash"},
};

void freeExtensions(STACK_OF(X509_EXTENSION) * extensions)
{
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
}
} // namespace

UaPkiCSR::UaPkiCSR() : m_request(nullptr) {}

UaPkiCSR::UaPkiCSR(UaPkiCSR&& other) noexcept : m_errors(other.m_errors), m_request(other.m_request)
{
    other.m_request = nullptr;
}

UaPkiCSR::~UaPkiCSR()
{
    X509_REQ_free(m_request);
}

void UaPkiCSR::signAndKeep(X509_REQ* request, EVP_PKEY* key, int algorithm)
{
    const EVP_MD* digest = UaPkiInternal::digestOf(algorithm);
    if (!digest)
    {
        m_errors.addError("Unknown SignatureAlgorithm");
        X509_REQ_free(request);
        return;
    }
    bool ok = key && X509_REQ_sign(request, key, digest) > 0;
    if (ok)
    {
        EVP_PKEY* ownKey = X509_REQ_get_pubkey(request);
        // 0 (bad signature) and -1 (error) both fail.
        ok = ownKey && X509_REQ_verify(request, ownKey) == 1;
        EVP_PKEY_free(ownKey);
    }
    if (!ok)
    {
        if (m_errors.addOpenSslErrors() == 0)
        {
            m_errors.addError("The request could not be signed");
        }
        X509_REQ_free(request);
        return;
    }
    m_request = request;
}

UaPkiCSR UaPkiCSR::create(const UaPkiExtensionInfo& info, const UaPkiDistinguishedName& name, const UaPkiRsaKey& key,
                          UaPkiCertificate::SignatureAlgorithm algorithm, bool isCA)
{
    UaPkiCSR result;
    X509_REQ* request = X509_REQ_new();
    if (!request)
    {
        result.m_errors.addOpenSslErrors();
        return result;
    }
    bool ok = true;
    X509_NAME* subject = UaPkiInternal::buildName(name);
    ok = subject && X509_REQ_set_subject_name(request, subject) == 1;
    X509_NAME_free(subject);
    if (ok)
    {
        if (!key.isValid())
        {
            result.m_errors.addError("The key is NULL or not an RSA key");
            ok = false;
        }
        else
        {
            UaPkiPublicKey publicKey = key.publicKey();
            EVP_PKEY* evpKey = publicKey.evpKey();
            ok = evpKey && X509_REQ_set_pubkey(request, evpKey) == 1;
            EVP_PKEY_free(evpKey);
        }
    }
    STACK_OF(X509_EXTENSION)* extensions = sk_X509_EXTENSION_new_null();
    if (ok && extensions)
    {
        X509V3_CTX context;
        X509V3_set_ctx(&context, nullptr, nullptr, request, nullptr, 0);
        const ExtensionRow* rows = isCA ? CaRequestExtensions : ApplicationRequestExtensions;
        size_t count = isCA ? sizeof(CaRequestExtensions) / sizeof(CaRequestExtensions[0])
                            : sizeof(ApplicationRequestExtensions) / sizeof(ApplicationRequestExtensions[0]);
        for (size_t i = 0; i < count; i++)
        {
            X509_EXTENSION* extension = X509V3_EXT_conf(nullptr, &context, rows[i].name, rows[i].value);
            if (!extension || !sk_X509_EXTENSION_push(extensions, extension))
            {
                X509_EXTENSION_free(extension);
                result.m_errors.addOpenSslErrors();
                ok = false;
            }
        }
        if (ok && !isCA)
        {
            // Without a usable subjectAltName the request goes on without it.
            UaString altName = UaPkiInternal::subjectAltNameText(info);
            if (!altName.isZeroLength() && UaPkiInternal::subjectAltNameEntriesSeparable(info))
            {
                ERR_set_mark();
                X509_EXTENSION* extension = X509V3_EXT_conf(nullptr, &context, "subjectAltName", altName.utf8Text());
                ERR_pop_to_mark();
                if (extension && !sk_X509_EXTENSION_push(extensions, extension))
                {
                    X509_EXTENSION_free(extension);
                }
            }
        }
        ok = ok && X509_REQ_add_extensions(request, extensions) == 1;
    }
    else
    {
        ok = false;
    }
    freeExtensions(extensions);
    if (!ok)
    {
        result.m_errors.addOpenSslErrors();
        X509_REQ_free(request);
        return result;
    }
    result.signAndKeep(request, key.privateKey().evpKey(), algorithm);
    return result;
}

UaPkiCSR UaPkiCSR::fromCertificate(const UaPkiCertificate& certificate, const UaPkiPrivateKey& key,
                                   UaPkiCertificate::SignatureAlgorithm algorithm)
{
    UaPkiCSR result;
    if (certificate.isNull())
    {
        // Records "The certificate is NULL" in the certificate's own list.
        (void)certificate.subject();
        return result;
    }
    X509_REQ* request = X509_to_X509_REQ(certificate.x509(), nullptr, nullptr);
    if (!request)
    {
        result.m_errors.addOpenSslErrors();
        return result;
    }
    STACK_OF(X509_EXTENSION)* extensions = sk_X509_EXTENSION_new_null();
    bool ok = extensions != nullptr;
    X509* x509 = certificate.x509();
    for (int i = 0; ok && i < X509_get_ext_count(x509); i++)
    {
        X509_EXTENSION* extension = X509_get_ext(x509, i);
        int nid = OBJ_obj2nid(X509_EXTENSION_get_object(extension));
        if (nid == NID_authority_key_identifier || nid == NID_netscape_comment)
        {
            continue;
        }
        X509_EXTENSION* copy = X509_EXTENSION_dup(extension);
        if (!copy || !sk_X509_EXTENSION_push(extensions, copy))
        {
            X509_EXTENSION_free(copy);
            ok = false;
        }
    }
    ok = ok && X509_REQ_add_extensions(request, extensions) == 1;
    freeExtensions(extensions);
    if (!ok)
    {
        result.m_errors.addOpenSslErrors();
        X509_REQ_free(request);
        return result;
    }
    result.signAndKeep(request, key.evpKey(), algorithm);
    return result;
}

UaByteBuffer UaPkiCSR::derBytes() const
{
    if (!m_request)
    {
        m_errors.addError("The CSR is NULL");
        return UaByteBuffer();
    }
    unsigned char* der = nullptr;
    int length = i2d_X509_REQ(m_request, &der);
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

int UaPkiCSR::toDERFile(const UaString& path) const
{
    return toDERFile(path.utf8Text());
}

int UaPkiCSR::toDERFile(const char* path) const
{
    if (!m_request)
    {
        m_errors.addError("The CSR is NULL");
        return -1;
    }
    unsigned char* der = nullptr;
    const int length = i2d_X509_REQ(m_request, &der);
    if (length <= 0)
    {
        m_errors.addOpenSslErrors();
        return -1;
    }
    const int result = uaPkiWriteFile(path, der, (size_t)length, 0644u, m_errors);
    OPENSSL_free(der);
    return result;
}
