/*
 * Wraps the stack's PKI provider, a table of function pointers that OpcUa_PKIProvider_Create fills
 * from a certificate store configuration. The constructors prepare the configuration and the
 * table, and the methods check a pointer in the table before they call through it. The
 * configuration also carries the object's own address, by which the static verify callback finds
 * the override that decides on a certificate error. Teardown runs in a fixed order: the open
 * store, then the provider, then the configuration.
 */
#include <uapkicpp/uapkiprovider.h>

#include <cstring>

#include <opcua_memory.h>
#include <opcua_statuscodes.h>

namespace
{
// A copy of the text from the stack's allocator (the configuration frees it); null when empty.
OpcUa_StringA stackText(const UaString& text)
{
    if (text.isZeroLength())
    {
        return nullptr;
    }
    // The size includes the terminating zero: a text of 3 bytes takes a block of 4, and the memcpy
    // brings the terminator along.
    OpcUa_UInt32 size = (OpcUa_UInt32)text.byteSize() + 1;
    OpcUa_StringA copy = static_cast<OpcUa_StringA>(OpcUa_Memory_Alloc(size));
    if (copy)
    {
        memcpy(copy, text.utf8Text(), size);
    }
    return copy;
}
} // namespace

UaPkiVerifyOverride::~UaPkiVerifyOverride() = default;

UaPkiProvider::UaPkiProvider() : m_store(nullptr), m_storeOpen(false), m_override(nullptr)
{
    // A zeroed table lets splitChain and closeStore recognise a provider that was not created.
    memset(&m_provider, 0, sizeof(m_provider));
    OpcUa_CertificateStoreConfiguration_Initialize(&m_configuration);
}

UaPkiProvider::~UaPkiProvider()
{
    if (m_storeOpen)
    {
        closeStore();
    }
    OpcUa_PKIProvider_Delete(&m_provider);
    OpcUa_CertificateStoreConfiguration_Clear(&m_configuration);
}

UaStatus UaPkiProvider::splitChain(const UaByteString& certificates, UaByteStringArray& result)
{
    // Emptied first, so a failure leaves no chain from an earlier call.
    result.removeAll();
    if (!m_provider.SplitCertificateChain)
    {
        return UaStatus(OpcUa_BadInvalidState);
    }
    OpcUa_UInt32 count = 0;
    OpcUa_ByteString* parts = nullptr;
    OpcUa_StatusCode status = m_provider.SplitCertificateChain(certificates, &count, &parts);
    if (OpcUa_IsGood(status) && count > 0 && parts)
    {
        status = result.allocate(count);
        for (OpcUa_UInt32 i = 0; OpcUa_IsGood(status) && i < count; i++)
        {
            status = OpcUa_ByteString_CopyTo(&parts[i], &result[i]);
        }
        // A copy that failed: nothing, rather than a chain with holes.
        if (OpcUa_IsBad(status))
        {
            result.removeAll();
        }
    }
    // One block holds the array and the copies.
    OpcUa_Memory_Free(parts);
    return UaStatus(status);
}

UaStatus UaPkiProvider::closeStore()
{
    if (!m_storeOpen)
    {
        return UaStatus(OpcUa_BadInvalidState);
    }
    OpcUa_StatusCode status =
        m_provider.CloseCertificateStore ? m_provider.CloseCertificateStore(&m_provider, &m_store) : OpcUa_Good;
    // Marked closed even when the stack reports a failure, so the destructor does not close a
    // second time.
    m_storeOpen = false;
    return UaStatus(status);
}

OpcUa_StatusCode UaPkiProvider::verifyCallback(OpcUa_Void* verifyContext, const OpcUa_ByteString* certificate,
                                               OpcUa_StatusCode error, OpcUa_UInt32 depth, OpcUa_Void* callbackData)
{
    UaPkiProvider* provider = static_cast<UaPkiProvider*>(callbackData);
    // Without an override the answer is the same as for a refused error.
    if (!provider || !provider->m_override || !certificate)
    {
        return OpcUa_Good;
    }
    // The bytes belong to the stack: wrapped, never freed here.
    OpcUa_ByteString raw = *certificate;
    UaByteString wrapped;
    wrapped.adoptRaw(&raw);
    bool accepted = provider->m_override->acceptError(verifyContext, wrapped, error, depth);
    // Detached before wrapped is destroyed, or its destructor would free the stack's bytes.
    wrapped.forgetContent();
    return accepted ? OpcUa_BadContinue : OpcUa_Good;
}

UaPkiProviderOpenSSL::UaPkiProviderOpenSSL(const UaString& trustedCrlFolder, const UaString& trustedCertificateFolder)
{
    m_trustedCrlFolder = trustedCrlFolder;
    m_trustedCertificateFolder = trustedCertificateFolder;
    OpcUa_CertificateStoreConfiguration_Initialize(&m_configuration);
    // The block must be at least sizeof(OPCUA_PKI_TYPE_OPENSSL), the amount copied below.
    m_configuration.PkiType = static_cast<OpcUa_StringA>(OpcUa_Memory_Alloc(8));
    if (m_configuration.PkiType)
    {
        memcpy(m_configuration.PkiType, OPCUA_PKI_TYPE_OPENSSL, sizeof(OPCUA_PKI_TYPE_OPENSSL));
    }
    m_configuration.TrustedCertificateFolder = stackText(m_trustedCertificateFolder);
    m_configuration.TrustedCrlFolder = stackText(m_trustedCrlFolder);
    m_configuration.VerifyOverride = &UaPkiProvider::verifyCallback;
    // The stack hands this address back as callbackData, so the object must stay at its place
    // while callbacks can arrive.
    m_configuration.OverrideContext = this;
    m_configuration.Flags = OPCUA_PKI_FLAG_CHECK_REVOCATION;
    OpcUa_PKIProvider_Create(&m_configuration, &m_provider);
}
