/* PKI provider: certificate stores over folders of trusted and issuer certificates and
   revocation lists, certificate validation, private key loading and chain splitting. */
#ifndef OPCUA_PKI_H
#define OPCUA_PKI_H

#include "opcua_platformdefs.h"
#include "opcua_builtintypes.h"
#include "opcua_crypto.h"

OPCUA_BEGIN_EXTERN_C

#define OPCUA_PKI_TYPE_OPENSSL "OpenSSL"
#define OPCUA_PKI_TYPE_NONE    "None"

/* Flags of the certificate store configuration. */
/* Revocation lists are required for every certificate of a chain; a missing list is
   reported as BadCertificate(Issuer)RevocationUnknown. Self-signed certificates need none. */
#define OPCUA_PKI_FLAG_CHECK_REVOCATION 0x00000001u

/* Called once for every verification error met while a certificate is validated:
   pVerifyContext is the verification context (see
   OpcUa_P_OpenSSL_VerifyContext_GetCurrentErrorInformation), pCertificate the DER of the
   certificate at uDepth (0 = the validated certificate; valid during the call only), uError
   the OPC UA status of the error. Returning OpcUa_BadContinue accepts exactly this error;
   anything else ends the validation with uError. */
typedef OpcUa_StatusCode (OpcUa_PKIProvider_PfnVerifyOverride)(OpcUa_Void*             pVerifyContext,
                                                               const OpcUa_ByteString* pCertificate,
                                                               OpcUa_StatusCode        uError,
                                                               OpcUa_UInt32            uDepth,
                                                               OpcUa_Void*             pOverrideContext);

/* Field order is fixed. The texts are zero-terminated; null or "" leaves a folder unused. */
typedef struct _OpcUa_CertificateStoreConfiguration
{
    OpcUa_StringA                        PkiType;                 /* "OpenSSL" or "None" */
    OpcUa_StringA                        TrustedCertificateFolder;
    OpcUa_StringA                        TrustedCrlFolder;
    OpcUa_StringA                        IssuerCertificateFolder;
    OpcUa_StringA                        IssuerCrlFolder;
    OpcUa_PKIProvider_PfnVerifyOverride* VerifyOverride;
    OpcUa_Void*                          OverrideContext;
    OpcUa_UInt32                         Flags;                   /* OPCUA_PKI_FLAG_* */
    OpcUa_Void*                          Reserved;
} OpcUa_CertificateStoreConfiguration;

/* Every field null or 0. */
OpcUa_Void OpcUa_CertificateStoreConfiguration_Initialize(OpcUa_CertificateStoreConfiguration* pConfiguration);
/* Frees the five texts with OpcUa_Memory_Free (so they must come from OpcUa_Memory_Alloc, or
   be null) and initialises the record again. */
OpcUa_Void OpcUa_CertificateStoreConfiguration_Clear(OpcUa_CertificateStoreConfiguration* pConfiguration);

typedef struct _OpcUa_PKIProvider OpcUa_PKIProvider;

/* Loads the certificates and revocation lists of the configured folders (DER or PEM files;
   a missing folder counts as empty) into a new store handle. */
typedef OpcUa_StatusCode (OpcUa_PKIProvider_PfnOpenCertificateStore)(OpcUa_PKIProvider* pProvider,
                                                                     OpcUa_Void**       ppCertificateStore);

/* Validates a DER certificate (optionally followed by its issuers, which are used as
   untrusted chain candidates) against an open store. The chain must be complete up to a
   self-signed certificate found in the store or sent along, and at least one certificate
   of it must be in the trusted folder. Each error goes to the configuration's verify
   override (read at every call). pValidationCode (may be null) receives the OpenSSL error
   number that ended the validation, 0 on success. */
typedef OpcUa_StatusCode (OpcUa_PKIProvider_PfnValidateCertificate)(OpcUa_PKIProvider*      pProvider,
                                                                    const OpcUa_ByteString* pCertificate,
                                                                    OpcUa_Void*             pCertificateStore,
                                                                    OpcUa_Int*              pValidationCode);

/* Reads a certificate file (DER, or the first certificate of a PEM file) into DER bytes
   allocated for pCertificate (cleared first; it must be initialised). */
typedef OpcUa_StatusCode (OpcUa_PKIProvider_PfnLoadCertificate)(OpcUa_PKIProvider*  pProvider,
                                                                const OpcUa_CharA*  sFilePath,
                                                                OpcUa_ByteString*   pCertificate);

/* Writes a DER certificate to a file (replacing it). */
typedef OpcUa_StatusCode (OpcUa_PKIProvider_PfnSaveCertificate)(OpcUa_PKIProvider*      pProvider,
                                                                const OpcUa_ByteString* pCertificate,
                                                                const OpcUa_CharA*      sFilePath);

/* Reads an RSA private key (PKCS#1 or PKCS#8, optionally encrypted) from a file in the
   given format (OpcUa_Crypto_Encoding_PEM = 2 or _DER = 1). pPassword: its bytes, or null /
   empty for none (an encrypted key then fails; there is never a prompt). pKey (initialised)
   is cleared first and receives an OpcUa_Crypto_KeyType_Rsa_Private key. */
typedef OpcUa_StatusCode (OpcUa_PKIProvider_PfnLoadPrivateKeyFromFile)(OpcUa_PKIProvider*      pProvider,
                                                                      const OpcUa_CharA*      sFilePath,
                                                                      OpcUa_UInt32            eFileFormat,
                                                                      const OpcUa_ByteString* pPassword,
                                                                      OpcUa_Key*              pKey);

/* The same for key bytes held in memory. */
typedef OpcUa_StatusCode (OpcUa_PKIProvider_PfnLoadPrivateKey)(OpcUa_PKIProvider*      pProvider,
                                                              const OpcUa_ByteString* pKeyData,
                                                              OpcUa_UInt32            eFormat,
                                                              const OpcUa_ByteString* pPassword,
                                                              OpcUa_Key*              pKey);

/* Releases a store handle and sets it to null. */
typedef OpcUa_StatusCode (OpcUa_PKIProvider_PfnCloseCertificateStore)(OpcUa_PKIProvider* pProvider,
                                                                      OpcUa_Void**       ppCertificateStore);

/* Cuts concatenated DER certificates into single ones. On success *pCount >= 1 and
   *ppCertificates is one block (free it with OpcUa_Memory_Free alone) holding the array and
   copies of the certificates. Empty input: BadInvalidArgument; anything that is not a
   sequence of DER certificates: BadCertificateInvalid. */
typedef OpcUa_StatusCode (OpcUa_PKIProvider_PfnSplitCertificateChain)(const OpcUa_ByteString* pCertificateChain,
                                                                      OpcUa_UInt32*           pCount,
                                                                      OpcUa_ByteString**      ppCertificates);

/* Nine pointer-sized entries; CloseCertificateStore (8th) and SplitCertificateChain (9th)
   keep their positions. */
struct _OpcUa_PKIProvider
{
    OpcUa_Void*                                  Handle; /* the configuration record */
    OpcUa_PKIProvider_PfnOpenCertificateStore*   OpenCertificateStore;
    OpcUa_PKIProvider_PfnValidateCertificate*    ValidateCertificate;
    OpcUa_PKIProvider_PfnLoadCertificate*        LoadCertificate;
    OpcUa_PKIProvider_PfnSaveCertificate*        SaveCertificate;
    OpcUa_PKIProvider_PfnLoadPrivateKeyFromFile* LoadPrivateKeyFromFile;
    OpcUa_PKIProvider_PfnLoadPrivateKey*         LoadPrivateKey;
    OpcUa_PKIProvider_PfnCloseCertificateStore*  CloseCertificateStore;
    OpcUa_PKIProvider_PfnSplitCertificateChain*  SplitCertificateChain;
};

/* Fills the provider for the configuration's PKI type. The configuration is referenced, not
   copied: it must outlive the provider, and its verify override, override context and
   flags are read at every validation. Type "None" (or null): the split entry works, the
   store, validation and key entries return BadNotSupported. Another type: BadNotSupported. */
OpcUa_StatusCode OpcUa_PKIProvider_Create(OpcUa_CertificateStoreConfiguration* pConfiguration,
                                          OpcUa_PKIProvider*                   pProvider);
/* Empties the record (stores opened through it must be closed first). */
OpcUa_StatusCode OpcUa_PKIProvider_Delete(OpcUa_PKIProvider* pProvider);

/* Called with the DER bytes of one certificate or revocation list of a store folder (valid
   during the call only); returns non-zero when it took the item, 0 to skip the rest of that
   file (an item it cannot parse). */
typedef int (OpcUa_PKIProvider_PfnFolderItem)(const OpcUa_Byte* pDer, OpcUa_UInt32 uLength, OpcUa_Void* pContext);

/* Reads a store folder as OpenCertificateStore reads it: every regular file whose name does not
   start with '.', DER (one or more concatenated objects) or PEM (the blocks of the asked kind),
   for certificates (bCrl false) or revocation lists (bCrl true). A missing folder is empty; one
   that cannot be opened gives BadResourceUnavailable. */
OpcUa_StatusCode OpcUa_PKIProvider_ReadFolder(const OpcUa_CharA*               sFolder,
                                              OpcUa_Boolean                    bCrl,
                                              OpcUa_PKIProvider_PfnFolderItem* pfnItem,
                                              OpcUa_Void*                      pContext);

/* The current error of a verification context handed to a verify override: the OpenSSL
   error number and its text (static, not to be freed). */
OpcUa_StatusCode OpcUa_P_OpenSSL_VerifyContext_GetCurrentErrorInformation(OpcUa_Void*         pVerifyContext,
                                                                           OpcUa_Int*          pErrorCode,
                                                                           const OpcUa_CharA** psErrorText);

OPCUA_END_EXTERN_C
#endif
