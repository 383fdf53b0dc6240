/* PKI provider over OpenSSL: folder stores, certificate validation with a per-error
   override, private key loading and chain splitting. */
#include <dirent.h>
#include <stddef.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "opcua_file.h"
#include "opcua_memory.h"
#include "opcua_platform.h"
#include "opcua_pki.h"
#include "crypto/opcua_p_openssl.h"

/* opcua_pki_read_file compares the size from fstat with this limit before it allocates, so a
   larger file costs no memory. The limit is inclusive: 1,048,576 bytes still load, one more gives
   OpcUa_BadOutOfRange. */
#define OPCUA_PKI_MAX_CERT_FILE   (1u << 20)  /* certificates and keys */
#define OPCUA_PKI_MAX_CRL_FILE    (32u << 20) /* revocation lists may be long */
/* Counts files that were read successfully, not directory entries: hidden, oversized or unreadable
   entries do not use up the limit. */
#define OPCUA_PKI_MAX_FOLDER_FILES 10000
/* Applies to the chain handed to validation. A 33rd certificate makes opcua_pki_parse_chain reject
   the whole chain instead of cutting it short. */
#define OPCUA_PKI_MAX_CHAIN       32
#define OPCUA_PKI_VERIFY_DEPTH    16

/* The provider is a table of pointer-sized entries. Adding, removing or moving a member breaks the
   build here instead of shifting entries unnoticed; with 8-byte pointers the table is 72 bytes and
   the last two entries lie at offsets 56 and 64. */
_Static_assert(sizeof(OpcUa_PKIProvider) == 9 * sizeof(void*), "the PKI provider has nine entries");
_Static_assert(offsetof(OpcUa_PKIProvider, CloseCertificateStore) == 7 * sizeof(void*), "entry 8");
_Static_assert(offsetof(OpcUa_PKIProvider, SplitCertificateChain) == 8 * sizeof(void*), "entry 9");

/* An open store: every certificate of both folders is a chain candidate and an anchor for
   chain building; only those of the trusted folder make a chain trusted. */
typedef struct _OpcUa_P_PkiStore
{
    X509_STORE*     Store;
    /* Holds its own reference to each certificate, besides the one the X509_STORE keeps, so
       opcua_pki_close_store releases the two independently. opcua_pki_chain_trusted searches this
       stack to decide on trust. */
    STACK_OF(X509)* Trusted;
} OpcUa_P_PkiStore;

/* ---------------------------------------------------------------- configuration record */

OpcUa_Void OpcUa_CertificateStoreConfiguration_Initialize(OpcUa_CertificateStoreConfiguration* pConfiguration)
{
    if (pConfiguration != NULL)
    {
        memset(pConfiguration, 0, sizeof(*pConfiguration));
    }
}

/* A provider made by OpcUa_PKIProvider_Create keeps a pointer to this record in its Handle and
   reads the folders, flags and override from it later. Clear the record only when no such provider
   is in use any more. */
OpcUa_Void OpcUa_CertificateStoreConfiguration_Clear(OpcUa_CertificateStoreConfiguration* pConfiguration)
{
    if (pConfiguration == NULL)
    {
        return;
    }
    OpcUa_Memory_Free(pConfiguration->PkiType);
    OpcUa_Memory_Free(pConfiguration->TrustedCertificateFolder);
    OpcUa_Memory_Free(pConfiguration->TrustedCrlFolder);
    OpcUa_Memory_Free(pConfiguration->IssuerCertificateFolder);
    OpcUa_Memory_Free(pConfiguration->IssuerCrlFolder);
    /* Resets the freed pointers, and also the flags, the override and its context, so that nothing
       in the record points to released memory. */
    OpcUa_CertificateStoreConfiguration_Initialize(pConfiguration);
}

/* ---------------------------------------------------------------- files */

static OpcUa_StatusCode opcua_pki_read_file(const char* sPath, size_t uMaxSize, OpcUa_Byte** ppData, size_t* pLength)
{
    FILE* file;
    struct stat st;
    OpcUa_Byte* data;
    int fd;
    if (sPath == NULL || sPath[0] == '\0')
    {
        return OpcUa_BadInvalidArgument;
    }
    /* Opened without blocking and checked before reading: a FIFO, socket, device or folder in a
     * store is skipped instead of stalling every certificate check. */
    fd = open(sPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        /* errno is read directly after the failed open, before another call can change it. A
           missing file gets its own status, so callers can tell it from one that exists but cannot
           be opened. */
        return errno == ENOENT ? OpcUa_BadFileNotFound : OpcUa_BadResourceUnavailable;
    }
    /* The check is made on the open descriptor, not on the path, so the object tested is the one
       read below even if the path is replaced in between. */
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        OpcUa_Trace(OPCUA_TRACE_LEVEL_WARNING, "PKI: %s is not a regular file, skipped\n", sPath);
        close(fd);
        return OpcUa_BadResourceUnavailable;
    }
    /* From here on the stream owns the descriptor: fclose closes both. Only when fdopen fails must
       fd be closed directly. */
    file = fdopen(fd, "rb");
    if (file == NULL)
    {
        close(fd);
        return OpcUa_BadResourceUnavailable;
    }
    /* The sign is tested first, so the cast to an unsigned type cannot turn a negative size into a
       huge one. An empty file counts as undecodable, an oversized one as out of range. */
    if (st.st_size <= 0 || (uint64_t)st.st_size > uMaxSize)
    {
        fclose(file);
        return st.st_size <= 0 ? OpcUa_BadDecodingError : OpcUa_BadOutOfRange;
    }
    /* The narrowing cast keeps the value, because the limits passed in this file are at most 32
       MiB (33,554,432 bytes). */
    data = (OpcUa_Byte*)OpcUa_Memory_Alloc((OpcUa_UInt32)st.st_size);
    if (data == NULL)
    {
        fclose(file);
        return OpcUa_BadOutOfMemory;
    }
    /* A file that shrank after fstat gives a short read and fails as a whole; a truncated
       certificate or key is not handed on. */
    if (fread(data, 1, (size_t)st.st_size, file) != (size_t)st.st_size)
    {
        OpcUa_Memory_Free(data);
        fclose(file);
        return OpcUa_BadResourceUnavailable;
    }
    fclose(file);
    *ppData = data;
    *pLength = (size_t)st.st_size;
    /* The outputs are written on success only. The caller then owns the block, which holds at
       least one byte and has no terminating zero. */
    return OpcUa_Good;
}

static int opcua_pki_is_pem(const OpcUa_Byte* pData, size_t uLength)
{
    /* PEM files may start with explanatory text: look for a boundary anywhere. */
    static const char marker[] = "-----BEGIN ";
    size_t i;
    /* The marker has 11 characters without its terminating zero. Shorter data cannot contain it. */
    if (uLength < sizeof(marker) - 1)
    {
        return 0;
    }
    /* The bound is written as a sum, so the last position tried is the one where the marker just
       fits: with 11 bytes only i = 0, with 20 bytes i = 0 to 9. */
    for (i = 0; i + sizeof(marker) - 1 <= uLength; i++)
    {
        if (pData[i] == '-' && memcmp(pData + i, marker, sizeof(marker) - 1) == 0)
        {
            return 1;
        }
    }
    return 0;
}

static X509_CRL* opcua_pki_parse_crl(const OpcUa_Byte* pData, long uLength)
{
    const unsigned char* p = pData;
    /* The object is created first and then filled by the decoder, which ties the revocation list
       to the stack's library context instead of OpenSSL's default one. */
    X509_CRL* crl = X509_CRL_new_ex(OpcUa_P_OpenSSL_LibCtx(), NULL);
    if (crl == NULL)
    {
        return NULL;
    }
    /* The decoder moves p behind what it consumed. If p does not end exactly at the end of the
       input, there are trailing bytes and the object is refused. */
    if (d2i_X509_CRL(&crl, &p, uLength) == NULL || p != pData + uLength)
    {
        X509_CRL_free(crl);
        return NULL;
    }
    return crl;
}

/* Calls pfnItem for every DER object of a file: the PEM blocks named sPemName, or the
   concatenated DER elements of a binary file. Stops early when pfnItem returns 0. */
typedef int (opcua_pki_item_fn)(const OpcUa_Byte* pDer, OpcUa_UInt32 uLength, void* pContext);

static void opcua_pki_for_each_der(const OpcUa_Byte* pData, size_t uLength, const char* sPemName,
                                   opcua_pki_item_fn* pfnItem, void* pContext)
{
    /* BIO_new_mem_buf takes an int length, so larger input would not survive the cast below. */
    if (uLength > INT32_MAX)
    {
        return;
    }
    if (opcua_pki_is_pem(pData, uLength))
    {
        BIO* bio = BIO_new_mem_buf(pData, (int)uLength);
        char* name = NULL;
        char* header = NULL;
        unsigned char* der = NULL;
        long derLen = 0;
        int go = 1;
        /* The loop ends at the first read that yields no block, which covers both the end of the
           text and a damaged block. Blocks delivered before that stay delivered. */
        while (go && bio != NULL && PEM_read_bio(bio, &name, &header, &der, &derLen) == 1)
        {
            /* Other block types are passed over without ending the loop, so a certificate is also
               found in a file that starts with, say, a private key. */
            if (strcmp(name, sPemName) == 0 && derLen > 0)
            {
                go = pfnItem(der, (OpcUa_UInt32)derLen, pContext);
            }
            /* Each successful read allocates these three anew, so they are released on every
               round, whether or not the block was wanted. */
            OPENSSL_free(name);
            OPENSSL_free(header);
            OPENSSL_free(der);
        }
        BIO_free(bio);
    }
    else
    {
        size_t offset = 0;
        while (offset < uLength)
        {
            OpcUa_UInt32 len = 0;
            /* The length covers the whole element including its header, so it is also the step to
               the next one. With elements of 900 and 700 bytes, pfnItem gets offset 0 with 900
               bytes, then offset 900 with 700, and the walk ends at 1600. Bytes that do not form
               an element end the walk, but earlier items remain taken. */
            if (OpcUa_IsBad(OpcUa_P_Der_ElementLength(pData + offset, (OpcUa_UInt32)(uLength - offset), &len)) ||
                !pfnItem(pData + offset, len, pContext))
            {
                break;
            }
            offset += len;
        }
    }
    /* Reading PEM to its end leaves a "no start line" error in OpenSSL's per-thread queue. It is
       dropped here so that a later failure is not blamed on it. */
    ERR_clear_error();
}

typedef struct _opcua_pki_load_context
{
    OpcUa_P_PkiStore* Store;
    /* Nonzero while the trusted folder is loaded: certificates then also go onto the store's
       Trusted stack. opcua_pki_add_crl does not look at it. */
    int               Trusted;
} opcua_pki_load_context;

/* Item function for certificate folders. Returning 0 for an object that does not parse stops the
   rest of that file only; OpcUa_PKIProvider_ReadFolder goes on with the next one. */
static int opcua_pki_add_certificate(const OpcUa_Byte* pDer, OpcUa_UInt32 uLength, OpcUa_Void* pContext)
{
    opcua_pki_load_context* load = (opcua_pki_load_context*)pContext;
    X509* cert = OpcUa_P_OpenSSL_ParseCertificate(pDer, uLength);
    if (cert == NULL)
    {
        return 0;
    }
    X509_STORE_add_cert(load->Store->Store, cert); /* duplicates are harmless */
    if (load->Trusted)
    {
        /* A successful push hands this function's reference to the stack, which is why this path
           does not free the certificate. After a failed push the reference is released here, and
           the certificate can serve in chain building without counting as trusted. */
        if (!sk_X509_push(load->Store->Trusted, cert))
        {
            X509_free(cert);
        }
        return 1;
    }
    X509_free(cert);
    return 1;
}

static int opcua_pki_add_crl(const OpcUa_Byte* pDer, OpcUa_UInt32 uLength, OpcUa_Void* pContext)
{
    opcua_pki_load_context* load = (opcua_pki_load_context*)pContext;
    X509_CRL* crl = opcua_pki_parse_crl(pDer, (long)uLength);
    if (crl == NULL)
    {
        return 0;
    }
    /* The store takes its own reference to the list, so the local one is released right after. */
    X509_STORE_add_crl(load->Store->Store, crl);
    X509_CRL_free(crl);
    return 1;
}

/* Counts the items the caller's function took. */
typedef struct _opcua_pki_folder_context
{
    OpcUa_PKIProvider_PfnFolderItem* Item;
    OpcUa_Void*                      Context;
    int                              Taken;
} opcua_pki_folder_context;

/* Sits between opcua_pki_for_each_der and the caller's function to count what was accepted. A
   refused object is not counted and ends the current file. */
static int opcua_pki_take_item(const OpcUa_Byte* pDer, OpcUa_UInt32 uLength, void* pContext)
{
    opcua_pki_folder_context* folder = (opcua_pki_folder_context*)pContext;
    if (!folder->Item(pDer, uLength, folder->Context))
    {
        return 0;
    }
    folder->Taken++;
    return 1;
}

/* Hands each certificate or revocation list of a folder to pfnItem. The DER bytes belong to a
   buffer freed after each file, so pfnItem must copy what it wants to keep. The result tells
   whether the folder could be read, not whether anything was found in it. */
OpcUa_StatusCode OpcUa_PKIProvider_ReadFolder(const OpcUa_CharA*               sFolder,
                                              OpcUa_Boolean                    bCrl,
                                              OpcUa_PKIProvider_PfnFolderItem* pfnItem,
                                              OpcUa_Void*                      pContext)
{
    opcua_pki_folder_context folder;
    DIR* dir;
    struct dirent* entry;
    int files = 0;
    if (pfnItem == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* A folder that is not configured counts as empty, so a configuration may leave out, for
       example, the issuer folders. */
    if (sFolder == NULL || sFolder[0] == '\0')
    {
        return OpcUa_Good;
    }
    dir = opendir(sFolder);
    if (dir == NULL)
    {
        /* A folder that does not exist also counts as empty. Other failures, such as missing
           permission, are errors, because the contents exist but would be ignored. */
        return errno == ENOENT ? OpcUa_Good : OpcUa_BadResourceUnavailable;
    }
    folder.Item = pfnItem;
    folder.Context = pContext;
    folder.Taken = 0;
    while ((entry = readdir(dir)) != NULL && files < OPCUA_PKI_MAX_FOLDER_FILES)
    {
        char path[4096];
        OpcUa_Byte* data = NULL;
        size_t length = 0;
        int before = folder.Taken;
        /* Skips "." and ".." as well as hidden files. */
        if (entry->d_name[0] == '.')
        {
            continue;
        }
        /* snprintf returns the length the full path needs without its terminating zero, so a
           result of 4096 or more means it was cut. A folder of 4090 characters, the slash and a
           5-character name need 4096, and the entry is skipped rather than opened under a
           shortened name. */
        if (snprintf(path, sizeof(path), "%s/%s", sFolder, entry->d_name) >= (int)sizeof(path))
        {
            continue;
        }
        /* A file that cannot be read is passed over, so one bad entry does not make the whole
           folder unusable. */
        if (OpcUa_IsBad(opcua_pki_read_file(path, bCrl ? OPCUA_PKI_MAX_CRL_FILE : OPCUA_PKI_MAX_CERT_FILE, &data,
                                            &length)))
        {
            continue;
        }
        files++;
        opcua_pki_for_each_der(data, length, bCrl ? "X509 CRL" : "CERTIFICATE", opcua_pki_take_item, &folder);
        OpcUa_Memory_Free(data);
        /* The count did not move while this file was processed, so nothing in it was accepted.
           This is how foreign files show up in the trace. */
        if (folder.Taken == before)
        {
            OpcUa_Trace(OPCUA_TRACE_LEVEL_DEBUG, "PKI: no %s in %s, skipped\n", bCrl ? "revocation list" : "certificate",
                        path);
        }
    }
    closedir(dir);
    OpcUa_Trace(OPCUA_TRACE_LEVEL_DEBUG, "PKI: %d %s from %s\n", folder.Taken,
                bCrl ? "revocation lists" : "certificates", sFolder);
    return OpcUa_Good;
}

/* Loads every regular file of a folder; unreadable or foreign files are skipped. */
static OpcUa_StatusCode opcua_pki_load_folder(OpcUa_P_PkiStore* pStore, const char* sFolder, int bCrl, int bTrusted)
{
    opcua_pki_load_context load;
    load.Store = pStore;
    load.Trusted = bTrusted;
    /* bCrl selects both the kind of object looked for and the function that receives it; the two
       must match, as each function parses one kind only. load may live on the stack because it is
       used only during this call. */
    return OpcUa_PKIProvider_ReadFolder(sFolder, bCrl ? OpcUa_True : OpcUa_False,
                                        bCrl ? opcua_pki_add_crl : opcua_pki_add_certificate, &load);
}

/* ---------------------------------------------------------------- store */

static OpcUa_StatusCode opcua_pki_close_store(OpcUa_PKIProvider* pProvider, OpcUa_Void** ppCertificateStore)
{
    OpcUa_P_PkiStore* store;
    /* The handle is set to null after closing, so a second call with the same variable is refused
       here instead of freeing twice. */
    if (pProvider == NULL || ppCertificateStore == NULL || *ppCertificateStore == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    store = (OpcUa_P_PkiStore*)*ppCertificateStore;
    /* opcua_pki_open_store also comes here with a half-built store. Both OpenSSL free functions
       accept null, so either member may be missing. */
    X509_STORE_free(store->Store);
    /* Drops the stack's reference to each certificate together with the stack itself. */
    sk_X509_pop_free(store->Trusted, X509_free);
    OpcUa_Memory_Free(store);
    *ppCertificateStore = NULL;
    return OpcUa_Good;
}

/* Builds a store from the folders as they are now. Files added or removed later take effect only
   in a store opened afterwards. The caller owns the result and gives it back through
   opcua_pki_close_store. */
static OpcUa_StatusCode opcua_pki_open_store(OpcUa_PKIProvider* pProvider, OpcUa_Void** ppCertificateStore)
{
    const OpcUa_CertificateStoreConfiguration* config;
    OpcUa_P_PkiStore* store;
    OpcUa_StatusCode status;
    if (pProvider == NULL || pProvider->Handle == NULL || ppCertificateStore == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    config = (const OpcUa_CertificateStoreConfiguration*)pProvider->Handle;
    *ppCertificateStore = NULL;
    if (OpcUa_P_OpenSSL_LibCtx() == NULL)
    {
        return OpcUa_BadInternalError;
    }
    store = (OpcUa_P_PkiStore*)OpcUa_Memory_Alloc(sizeof(*store));
    if (store == NULL)
    {
        return OpcUa_BadOutOfMemory;
    }
    /* Both members are assigned before either is tested, so the cleanup below finds a valid
       pointer or null in each, not uninitialized memory. */
    store->Store = X509_STORE_new();
    store->Trusted = sk_X509_new_null();
    if (store->Store == NULL || store->Trusted == NULL)
    {
        /* A local copy, because the close function sets the handle it is given to null; the
           caller's variable already is null. */
        void* handle = store;
        opcua_pki_close_store(pProvider, &handle);
        return OpcUa_P_OpenSSL_Fail(OpcUa_BadOutOfMemory);
    }
    /* The last two arguments are bCrl and bTrusted. Only this call passes bTrusted as 1, so only
       these certificates land on the Trusted stack. One that lies in both certificate folders is
       still trusted. */
    status = opcua_pki_load_folder(store, config->TrustedCertificateFolder, 0, 1);
    if (OpcUa_IsGood(status))
    {
        status = opcua_pki_load_folder(store, config->IssuerCertificateFolder, 0, 0);
    }
    if (OpcUa_IsGood(status))
    {
        status = opcua_pki_load_folder(store, config->TrustedCrlFolder, 1, 0);
    }
    if (OpcUa_IsGood(status))
    {
        status = opcua_pki_load_folder(store, config->IssuerCrlFolder, 1, 0);
    }
    /* A folder that exists but cannot be opened fails the whole call. Otherwise validation could
       run without, for example, the revocation lists of that folder. */
    if (OpcUa_IsBad(status))
    {
        void* handle = store;
        opcua_pki_close_store(pProvider, &handle);
        return status;
    }
    ERR_clear_error();
    *ppCertificateStore = store;
    return OpcUa_Good;
}

/* ---------------------------------------------------------------- validation */

typedef struct _opcua_pki_verification
{
    /* Borrowed, like Trusted: the state lives on the stack of opcua_pki_validate and owns neither. */
    const OpcUa_CertificateStoreConfiguration* Config;
    STACK_OF(X509)*                            Trusted;       /* the store's trusted folder */
    OpcUa_StatusCode                           Result;        /* first error not accepted */
    int                                        ResultCode;    /* its OpenSSL number */
    int                                        TrustReported; /* an untrusted verdict was already handed out */
    int                                        MayRebuild;    /* the peer sent certificates besides its own */
    int                                        Rebuild;       /* the chain is to be built again (see validate) */
    int                                        AcceptedCount;
    /* Remembered by status and depth, not by OpenSSL number, since several numbers can map to one
       status. */
    struct
    {
        OpcUa_StatusCode Status;
        int              Depth;
    } Accepted[16];                                            /* errors the override accepted */
} opcua_pki_verification;

/* These are the four errors that opcua_pki_map_error turns into OpcUa_BadCertificateUntrusted. The
   two lists must agree, because a match sets TrustReported and so keeps opcua_pki_validate from
   raising the untrusted verdict a second time. */
static int opcua_pki_is_trust_error(int iError)
{
    return iError == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT || iError == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN ||
           iError == X509_V_ERR_CERT_UNTRUSTED || iError == X509_V_ERR_CERT_REJECTED;
}

static OpcUa_StatusCode opcua_pki_map_error(int iError, int iDepth)
{
    /* Depth 0 is the certificate being validated, larger depths are its issuers. An expired
       certificate gives OpcUa_BadCertificateTimeInvalid at depth 0 and
       OpcUa_BadCertificateIssuerTimeInvalid at depth 1. */
    int issuer = iDepth > 0;
    switch (iError)
    {
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return issuer ? OpcUa_BadCertificateIssuerTimeInvalid : OpcUa_BadCertificateTimeInvalid;
    /* A list that is missing, outdated, badly signed or not applicable leads to the same answer:
       it is unknown whether the certificate was revoked. This stays distinct from a certificate
       known to be revoked, below. */
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
    case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:
    case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
    case X509_V_ERR_KEYUSAGE_NO_CRL_SIGN:
    case X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION:
    case X509_V_ERR_DIFFERENT_CRL_SCOPE:
    case X509_V_ERR_CRL_PATH_VALIDATION_ERROR:
        return issuer ? OpcUa_BadCertificateIssuerRevocationUnknown : OpcUa_BadCertificateRevocationUnknown;
    case X509_V_ERR_CERT_REVOKED:
        return issuer ? OpcUa_BadCertificateIssuerRevoked : OpcUa_BadCertificateRevoked;
    /* Trust is a property of the whole chain, so the depth plays no part in this status or in the
       incomplete chain below. */
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
        return OpcUa_BadCertificateUntrusted;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return OpcUa_BadCertificateChainIncomplete;
    case X509_V_ERR_INVALID_PURPOSE:
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
    case X509_V_ERR_KEYUSAGE_NO_DIGITAL_SIGNATURE:
        return issuer ? OpcUa_BadCertificateIssuerUseNotAllowed : OpcUa_BadCertificateUseNotAllowed;
    /* Whatever is not listed, such as a bad certificate signature, counts as an invalid
       certificate, so a new OpenSSL error number still leads to a failure. */
    default:
        return OpcUa_BadCertificateInvalid;
    }
}

/* Hands one error to the override: 1 when accepted, 0 when it ends the validation. */
static int opcua_pki_report(opcua_pki_verification* pState, X509_STORE_CTX* pCtx, X509* pCert, int iError, int iDepth)
{
    OpcUa_StatusCode status = opcua_pki_map_error(iError, iDepth);
    OpcUa_PKIProvider_PfnVerifyOverride* override = pState->Config->VerifyOverride;
    int accepted = 0;
    int i;
    /* Set before the override is asked and kept even when it accepts: the question of trust has
       then been put once and is not to be put again. */
    if (opcua_pki_is_trust_error(iError))
    {
        pState->TrustReported = 1;
    }
    /* OpenSSL may meet one problem more than once (e.g. a missing issuer as two error
       numbers): the override is asked once per status and depth. */
    for (i = 0; i < pState->AcceptedCount; i++)
    {
        /* A lone certificate with an unknown issuer gives UNABLE_TO_GET_ISSUER_CERT_LOCALLY and
           then UNABLE_TO_VERIFY_LEAF_SIGNATURE, both at depth 0. Both map to
           OpcUa_BadCertificateChainIncomplete, so after the first is accepted the second passes
           here without asking again. */
        if (pState->Accepted[i].Status == status && pState->Accepted[i].Depth == iDepth)
        {
            return 1;
        }
    }
    /* With no override, or no certificate to show it, accepted stays 0 and the error is final. */
    if (override != NULL && pCert != NULL)
    {
        OpcUa_ByteString der;
        /* The first call with a null output only measures the encoding; the second one writes it. */
        int len = i2d_X509(pCert, NULL);
        der.Length = -1;
        der.Data = NULL;
        /* If encoding or allocation fails, the override is not asked and the error stands. */
        if (len > 0 && (der.Data = (OpcUa_Byte*)OpcUa_Memory_Alloc((OpcUa_UInt32)len)) != NULL)
        {
            /* i2d_X509 advances the pointer it is given, so a copy is passed and der.Data keeps
               the start of the block for the override and for freeing. */
            unsigned char* p = der.Data;
            der.Length = i2d_X509(pCert, &p);
            /* Only OpcUa_BadContinue accepts the error; any other result, even OpcUa_Good, refuses
               it. The DER copy is freed right after the call, so the override must not keep a
               pointer to it. It can pass pCtx to
               OpcUa_P_OpenSSL_VerifyContext_GetCurrentErrorInformation to learn the OpenSSL error. */
            accepted = override(pCtx, &der, status, (OpcUa_UInt32)iDepth, pState->Config->OverrideContext) ==
                       OpcUa_BadContinue;
            OpcUa_Memory_Free(der.Data);
        }
    }
    /* When all 16 entries are used, a further accepted error is still accepted but not remembered,
       so the override may be asked about it again. */
    if (accepted && pState->AcceptedCount < (int)(sizeof(pState->Accepted) / sizeof(pState->Accepted[0])))
    {
        pState->Accepted[pState->AcceptedCount].Status = status;
        pState->Accepted[pState->AcceptedCount].Depth = iDepth;
        pState->AcceptedCount++;
    }
    OpcUa_Trace(OPCUA_TRACE_LEVEL_INFO, "PKI: certificate validation error %d (%s) at depth %d: 0x%08X%s\n", iError,
                X509_verify_cert_error_string(iError), iDepth, (unsigned)status, accepted ? ", accepted" : "");
    /* The first refused error decides the result; a later one does not replace it. */
    if (!accepted && OpcUa_IsGood(pState->Result))
    {
        pState->Result = status;
        pState->ResultCode = iError;
    }
    return accepted;
}

static int opcua_pki_chain_trusted(STACK_OF(X509)* pChain, STACK_OF(X509)* pTrusted);

static int opcua_pki_verify_callback(int iOk, X509_STORE_CTX* pCtx)
{
    opcua_pki_verification* state = (opcua_pki_verification*)X509_STORE_CTX_get_app_data(pCtx);
    int error = X509_STORE_CTX_get_error(pCtx);
    X509* cert = X509_STORE_CTX_get_current_cert(pCtx);
    /* OpenSSL also calls with iOk set, to announce progress rather than an error. Those calls pass
       through unchanged. */
    if (iOk || state == NULL)
    {
        return iOk;
    }
    /* The chain stopped at a folder's certificate whose issuer may be among the peer's: built
       again, before anything was reported. */
    if (error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT && state->MayRebuild && !state->TrustReported &&
        state->AcceptedCount == 0 && OpcUa_IsGood(state->Result))
    {
        /* Returning 0 ends this run without setting Result. opcua_pki_validate recognizes the case
           by this flag and starts the second build. As nothing has been reported yet, the override
           does not hear of the abandoned run. */
        state->Rebuild = 1;
        return 0;
    }
    /* A self-signed certificate is revoked by nobody: it needs no revocation list. */
    if (error == X509_V_ERR_UNABLE_TO_GET_CRL && cert != NULL && X509_self_signed(cert, 0) == 1)
    {
        return 1;
    }
    /* The chain ends in a self-signed authority that is in no folder: a trusted certificate
       below it makes the chain trusted all the same, and OpenSSL goes on with every other
       check of the chain (signatures, validity, revocation). */
    if (error == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN &&
        opcua_pki_chain_trusted(X509_STORE_CTX_get0_chain(pCtx), state->Trusted))
    {
        return 1;
    }
    return opcua_pki_report(state, pCtx, cert, error, X509_STORE_CTX_get_error_depth(pCtx));
}

/* Errors found after the OpenSSL verification, reported through the same context. */
static int opcua_pki_report_late(opcua_pki_verification* pState, X509_STORE_CTX* pCtx, X509* pCert, int iError,
                                 int iDepth)
{
    /* The override may read the error back from the context. Without these three calls it would
       see the outcome of the finished OpenSSL run instead of the error being reported. */
    X509_STORE_CTX_set_error(pCtx, iError);
    X509_STORE_CTX_set_error_depth(pCtx, iDepth);
    X509_STORE_CTX_set_current_cert(pCtx, pCert);
    return opcua_pki_report(pState, pCtx, pCert, iError, iDepth);
}

static int opcua_pki_chain_trusted(STACK_OF(X509)* pChain, STACK_OF(X509)* pTrusted)
{
    int i;
    int j;
    /* Any link of the chain may be the trusted one, not just its root. With a chain of leaf,
       intermediate and root and only the intermediate in the trusted folder, i = 1 matches and the
       chain is trusted. A null chain gives 0. */
    for (i = 0; pChain != NULL && i < sk_X509_num(pChain); i++)
    {
        X509* link = sk_X509_value(pChain, i);
        for (j = 0; j < sk_X509_num(pTrusted); j++)
        {
            /* X509_cmp compares the certificates as a whole, so another certificate with the same
               subject name or key does not match. */
            if (X509_cmp(link, sk_X509_value(pTrusted, j)) == 0)
            {
                return 1;
            }
        }
    }
    return 0;
}

/* The certificates of a DER chain; null when any part is not a certificate. */
static STACK_OF(X509)* opcua_pki_parse_chain(const OpcUa_ByteString* pChain)
{
    /* The order of the input is kept, which opcua_pki_validate relies on when it takes the first
       certificate as the one to validate. The caller owns the stack and the certificates in it. */
    STACK_OF(X509)* certs = sk_X509_new_null();
    OpcUa_UInt32 offset = 0;
    OpcUa_UInt32 total = (OpcUa_UInt32)pChain->Length;
    while (certs != NULL && offset < total)
    {
        OpcUa_UInt32 len = 0;
        X509* cert = NULL;
        /* 0x30 is the DER tag of a SEQUENCE, with which a certificate starts. If one of the three
           tests fails, cert stays null and the whole chain is refused below. */
        if (sk_X509_num(certs) < OPCUA_PKI_MAX_CHAIN && pChain->Data[offset] == 0x30 &&
            OpcUa_IsGood(OpcUa_P_Der_ElementLength(pChain->Data + offset, total - offset, &len)))
        {
            cert = OpcUa_P_OpenSSL_ParseCertificate(pChain->Data + offset, len);
        }
        /* A successful push passes ownership to the stack. On failure the certificate is not on
           the stack and must be freed on its own, then the stack with those before it. */
        if (cert == NULL || !sk_X509_push(certs, cert))
        {
            X509_free(cert);
            sk_X509_pop_free(certs, X509_free);
            return NULL;
        }
        offset += len;
    }
    return certs;
}

/* Runs OpenSSL's verification of pLeaf with the peer's pUntrusted certificates; pAnchors (when
   given) replaces the store as the source of trusted issuers, the store still gives the revocation
   lists. Returns the context (free it) with *pVerified set, or null when out of memory. */
static X509_STORE_CTX* opcua_pki_verify(OpcUa_P_PkiStore* pStore, opcua_pki_verification* pState, X509* pLeaf,
                                        STACK_OF(X509)* pUntrusted, STACK_OF(X509)* pAnchors, int* pVerified)
{
    /* Makes OpenSSL verify the signature of a self-signed root too, which it skips by default. */
    unsigned long flags = X509_V_FLAG_CHECK_SS_SIGNATURE;
    X509_VERIFY_PARAM* param;
    X509_STORE_CTX* ctx = X509_STORE_CTX_new_ex(OpcUa_P_OpenSSL_LibCtx(), NULL);
    if (ctx == NULL || !X509_STORE_CTX_init(ctx, pStore->Store, pLeaf, pUntrusted))
    {
        X509_STORE_CTX_free(ctx);
        return NULL;
    }
    if (pAnchors != NULL)
    {
        /* The context borrows this stack, so it must outlive the context. An empty stack differs
           from null: it means that no certificate is an anchor, whereas null keeps the store's
           certificates as anchors. */
        X509_STORE_CTX_set0_trusted_stack(ctx, pAnchors);
    }
    if ((pState->Config->Flags & OPCUA_PKI_FLAG_CHECK_REVOCATION) != 0)
    {
        /* The first flag alone checks just the end certificate; the second extends the check to
           all its issuers. */
        flags |= X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL;
    }
    param = X509_STORE_CTX_get0_param(ctx);
    X509_VERIFY_PARAM_set_flags(param, flags);
    /* No key size or digest limits here: the security policy decides which keys it takes. */
    X509_VERIFY_PARAM_set_auth_level(param, 0);
    X509_VERIFY_PARAM_set_depth(param, OPCUA_PKI_VERIFY_DEPTH);
    /* Must be set before X509_verify_cert runs, since the callback fetches its state from here and
       without it returns OpenSSL's verdict unchanged. */
    X509_STORE_CTX_set_app_data(ctx, pState);
    X509_STORE_CTX_set_verify_cb(ctx, opcua_pki_verify_callback);
    *pVerified = X509_verify_cert(ctx);
    /* The context is returned after a failed verification too: the caller still needs its error,
       depth and chain. */
    return ctx;
}

static void opcua_pki_free_stacks(X509* pLeaf, STACK_OF(X509)* pCerts, STACK_OF(X509)* pFolders, STACK_OF(X509)* pAll,
                                  STACK_OF(X509)* pAnchors)
{
    X509_free(pLeaf);
    /* pCerts and pFolders own references to their certificates, so these are released with the
       stacks. pAll and pAnchors are freed as bare stacks, because pAll merely points to
       certificates of the other two; releasing them there again would free them twice. Stacks that
       were not built may be null. */
    sk_X509_pop_free(pCerts, X509_free);
    sk_X509_pop_free(pFolders, X509_free);
    sk_X509_free(pAll);
    sk_X509_free(pAnchors);
}

/* Validates the first certificate of pCertificate; the ones after it help to build the chain.
   OpenSSL's run comes first, then the key usage and trust checks, and each error may be accepted
   by the override. pValidationCode receives the OpenSSL number of the error behind a failed
   validation, or 0. */
static OpcUa_StatusCode opcua_pki_validate(OpcUa_PKIProvider* pProvider, const OpcUa_ByteString* pCertificate,
                                           OpcUa_Void* pCertificateStore, OpcUa_Int* pValidationCode)
{
    OpcUa_P_PkiStore* store = (OpcUa_P_PkiStore*)pCertificateStore;
    opcua_pki_verification state;
    STACK_OF(X509)* certs;
    X509* leaf;
    X509_STORE_CTX* ctx;
    STACK_OF(X509)* folders = NULL; /* for a second build: the folders' certificates, */
    STACK_OF(X509)* all = NULL;     /* with the peer's, as untrusted */
    STACK_OF(X509)* anchors = NULL; /* and no trusted ones */
    int verified = 0;
    if (pValidationCode != NULL)
    {
        *pValidationCode = 0;
    }
    if (pProvider == NULL || pProvider->Handle == NULL || store == NULL || pCertificate == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pCertificate->Length <= 0 || pCertificate->Data == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    certs = opcua_pki_parse_chain(pCertificate);
    if (certs == NULL || sk_X509_num(certs) == 0)
    {
        /* The stack is null or empty at this point, so freeing just the stack is enough. */
        sk_X509_free(certs);
        return OpcUa_P_OpenSSL_Fail(OpcUa_BadCertificateInvalid);
    }
    memset(&state, 0, sizeof(state));
    state.Config = (const OpcUa_CertificateStoreConfiguration*)pProvider->Handle;
    state.Trusted = store->Trusted;
    state.Result = OpcUa_Good;
    /* Takes the leaf off the stack, so it has to be freed separately and certs now holds just the
       peer's additional certificates. */
    leaf = sk_X509_shift(certs);
    /* If the peer sent only its own certificate, a second build would have nothing new to offer,
       so an incomplete chain is reported at once. */
    state.MayRebuild = sk_X509_num(certs) > 0;
    ctx = opcua_pki_verify(store, &state, leaf, certs, NULL, &verified);
    if (ctx != NULL && state.Rebuild)
    {
        /* Once OpenSSL took an issuer from the store it no longer looks at the peer's certificates,
           so a folder's intermediate under a root that only the peer sends ends an incomplete chain.
           Built again from all certificates as untrusted, the chain reaches that root, and the trust
           decision is the callback's and the check below, as for any authority in no folder. */
        int i;
        X509_STORE_CTX_free(ctx);
        ctx = NULL;
        /* Returns a new stack with its own references, unlike sk_X509_dup below, which copies the
           pointers only. This is why the two are released differently. */
        folders = X509_STORE_get1_all_certs(store->Store);
        all = sk_X509_dup(certs);
        anchors = sk_X509_new_null();
        for (i = 0; all != NULL && folders != NULL && i < sk_X509_num(folders); i++)
        {
            if (!sk_X509_push(all, sk_X509_value(folders, i)))
            {
                break;
            }
        }
        /* i equals the number of folder certificates only if each one was pushed. With 2
           certificates from the peer and 5 from the folders, all must hold 7. After a failure ctx
           stays null and the code below reports out of memory. */
        if (folders != NULL && all != NULL && anchors != NULL && i == sk_X509_num(folders))
        {
            /* Cleared so that the callback cannot ask for another build: there are two runs at
               most, and an incomplete chain in the second is reported as an error. */
            state.MayRebuild = 0;
            state.Rebuild = 0;
            ctx = opcua_pki_verify(store, &state, leaf, all, anchors, &verified);
        }
    }
    if (ctx == NULL)
    {
        opcua_pki_free_stacks(leaf, certs, folders, all, anchors);
        return OpcUa_P_OpenSSL_Fail(OpcUa_BadOutOfMemory);
    }
    /* This also holds when errors occurred but the override accepted each of them. */
    if (verified == 1)
    {
        /* A signing certificate must be allowed to sign. */
        uint32_t usage = X509_get_key_usage(leaf);
        /* UINT32_MAX means that the certificate has no key usage extension and is therefore not
           restricted. */
        if (usage != UINT32_MAX && (usage & KU_DIGITAL_SIGNATURE) == 0)
        {
            verified = opcua_pki_report_late(&state, ctx, leaf, X509_V_ERR_KEYUSAGE_NO_DIGITAL_SIGNATURE, 0);
        }
    }
    /* OpenSSL accepts an anchor from either certificate folder. For a leaf whose root lies in the
       issuer folder only, the run succeeds, but no link is in the trusted folder, so the untrusted
       error is raised here at depth 0. If an untrusted verdict was already reported, the override
       has accepted it and is not asked again. */
    if (verified == 1 && !state.TrustReported && !opcua_pki_chain_trusted(X509_STORE_CTX_get0_chain(ctx), store->Trusted))
    {
        verified = opcua_pki_report_late(&state, ctx, leaf, X509_V_ERR_CERT_UNTRUSTED, 0);
    }
    if (verified != 1 && OpcUa_IsGood(state.Result))
    {
        /* Failed without passing through the callback (e.g. out of memory). */
        int error = X509_STORE_CTX_get_error(ctx);
        /* Guarantees an error number even if the context holds none, so that a failed run cannot
           end with code 0. */
        state.ResultCode = error != X509_V_OK ? error : X509_V_ERR_UNSPECIFIED;
        state.Result = opcua_pki_map_error(state.ResultCode, X509_STORE_CTX_get_error_depth(ctx));
    }
    if (pValidationCode != NULL)
    {
        *pValidationCode = OpcUa_IsGood(state.Result) ? 0 : state.ResultCode;
    }
    /* Freed before the stacks, because the context still refers to the untrusted and anchor stacks
       passed to it. */
    X509_STORE_CTX_free(ctx);
    opcua_pki_free_stacks(leaf, certs, folders, all, anchors);
    ERR_clear_error();
    return state.Result;
}

/* Meant for use inside the override, whose first argument is the context expected here. The text
   belongs to OpenSSL and must not be freed. */
OpcUa_StatusCode OpcUa_P_OpenSSL_VerifyContext_GetCurrentErrorInformation(OpcUa_Void* pVerifyContext,
                                                                           OpcUa_Int* pErrorCode,
                                                                           const OpcUa_CharA** psErrorText)
{
    int error;
    if (pVerifyContext == NULL || pErrorCode == NULL || psErrorText == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    error = X509_STORE_CTX_get_error((X509_STORE_CTX*)pVerifyContext);
    *pErrorCode = error;
    *psErrorText = X509_verify_cert_error_string(error);
    return OpcUa_Good;
}

/* ---------------------------------------------------------------- private keys */

/* Key files are decoded here rather than through OpenSSL's password callbacks: everything
   runs in the stack's library context, and there is never a prompt. */

typedef struct _opcua_pki_secret
{
    /* Borrowed from the caller's password and not necessarily zero-terminated, so it must be used
       together with Length. */
    const char* Data;
    int         Length; /* 0: no password */
} opcua_pki_secret;

/* An encrypted PKCS#8 structure (EncryptedPrivateKeyInfo). */
static EVP_PKEY* opcua_pki_decrypt_pkcs8(const unsigned char* pDer, long uLength, const opcua_pki_secret* pSecret,
                                         int* pEncrypted)
{
    OSSL_LIB_CTX* libctx = OpcUa_P_OpenSSL_LibCtx();
    const unsigned char* p = pDer;
    /* X509_SIG is OpenSSL's type for an algorithm identifier followed by an octet string, which is
       also the layout of this structure. */
    X509_SIG* sig = d2i_X509_SIG(NULL, &p, uLength);
    PKCS8_PRIV_KEY_INFO* info;
    EVP_PKEY* pkey = NULL;
    /* Input that does not have this form, or has bytes after it, returns before *pEncrypted is
       set. The caller then reports undecodable data rather than a password problem. */
    if (sig == NULL || p != pDer + uLength)
    {
        X509_SIG_free(sig);
        return NULL;
    }
    *pEncrypted = 1;
    /* *pEncrypted is already set here, so a missing password and a wrong one lead the caller to
       the same status. */
    if (pSecret->Length > 0)
    {
        info = PKCS8_decrypt_ex(sig, pSecret->Data, pSecret->Length, libctx, NULL);
        if (info != NULL)
        {
            pkey = EVP_PKCS82PKEY_ex(info, libctx, NULL);
            PKCS8_PRIV_KEY_INFO_free(info);
        }
    }
    X509_SIG_free(sig);
    return pkey;
}

/* Returns -1 for anything that is not a hex digit, including the terminating zero; the IV loop
   uses this to find its end. */
static int opcua_pki_hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* The body of a PEM block with "Proc-Type: 4,ENCRYPTED" and "DEK-Info: <cipher>,<hex IV>":
   key and IV from the password with OpenSSL's traditional derivation (MD5, one round, the
   first 8 IV bytes as salt). Returns the decrypted DER in a new OpcUa_Memory block. */
static OpcUa_Byte* opcua_pki_decrypt_traditional(const char* sHeader, const unsigned char* pData, long uLength,
                                                 const opcua_pki_secret* pSecret, int* pOutLength)
{
    OSSL_LIB_CTX* libctx = OpcUa_P_OpenSSL_LibCtx();
    const char* info = strstr(sHeader, "DEK-Info:");
    char cipherName[64];
    unsigned char iv[EVP_MAX_IV_LENGTH];
    unsigned char key[EVP_MAX_KEY_LENGTH];
    size_t nameLength = 0;
    int ivLength = 0;
    EVP_CIPHER* cipher = NULL;
    EVP_MD* md5 = NULL;
    EVP_CIPHER_CTX* ctx = NULL;
    OpcUa_Byte* out = NULL;
    int outLength = 0;
    int finalLength = 0;
    int ok = 0;
    /* Without a password there is nothing to derive a key from. The caller has already noted that
       the block is encrypted. */
    if (info == NULL || pSecret->Length <= 0 || uLength <= 0)
    {
        return NULL;
    }
    info += strlen("DEK-Info:");
    while (*info == ' ' || *info == '\t')
    {
        info++;
    }
    /* Stops at 63 characters to leave room for the terminating zero. A longer name does not stop
       at a comma and is refused by the check below. */
    while (info[nameLength] != ',' && info[nameLength] != '\0' && nameLength < sizeof(cipherName) - 1)
    {
        cipherName[nameLength] = info[nameLength];
        nameLength++;
    }
    cipherName[nameLength] = '\0';
    if (info[nameLength] != ',')
    {
        return NULL;
    }
    info += nameLength + 1;
    /* info[1] is read only if info[0] is a hex digit, so the loop does not run past the end of the
       header. Two digits make one byte: "3F" gives 3 << 4 | 15 = 63. For a 16-byte IV, 32 digits
       are consumed. */
    while (ivLength < (int)sizeof(iv) && opcua_pki_hex_value(info[0]) >= 0 && opcua_pki_hex_value(info[1]) >= 0)
    {
        iv[ivLength++] = (unsigned char)(opcua_pki_hex_value(info[0]) << 4 | opcua_pki_hex_value(info[1]));
        info += 2;
    }
    cipher = EVP_CIPHER_fetch(libctx, cipherName, NULL);
    md5 = EVP_MD_fetch(libctx, "MD5", NULL);
    /* The IV must have exactly the length the cipher needs. At least 8 bytes are required because
       EVP_BytesToKey reads that many as salt; this also excludes ciphers without an IV. The last
       argument is null because the IV comes from the header and only the key is derived. */
    if (cipher != NULL && md5 != NULL && ivLength == EVP_CIPHER_get_iv_length(cipher) && ivLength >= 8 &&
        EVP_BytesToKey(cipher, md5, iv, (const unsigned char*)pSecret->Data, pSecret->Length, 1, key, NULL) > 0)
    {
        /* The extra block leaves room for what the decryption calls may write beyond the input
           length. */
        out = (OpcUa_Byte*)OpcUa_Memory_Alloc((OpcUa_UInt32)uLength + EVP_MAX_BLOCK_LENGTH);
        ctx = EVP_CIPHER_CTX_new();
        /* The chain of && stops at the first failure. A wrong password usually shows in the final
           call, where the padding does not fit. */
        ok = out != NULL && ctx != NULL && EVP_DecryptInit_ex2(ctx, cipher, key, iv, NULL) &&
             EVP_DecryptUpdate(ctx, out, &outLength, pData, (int)uLength) &&
             EVP_DecryptFinal_ex(ctx, out + outLength, &finalLength);
    }
    /* The derived key is wiped on the failure path as well, before the result is looked at. */
    OPENSSL_cleanse(key, sizeof(key));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    EVP_MD_free(md5);
    if (!ok)
    {
        if (out != NULL)
        {
            /* Data that was partly decrypted may already contain key material, so the whole block
               is wiped before it is freed. */
            OPENSSL_cleanse(out, (size_t)uLength + EVP_MAX_BLOCK_LENGTH);
            OpcUa_Memory_Free(out);
        }
        return NULL;
    }
    *pOutLength = outLength + finalLength;
    /* The block is larger than the key data, so the caller must use *pOutLength. It also has to
       wipe and free the block. */
    return out;
}

/* The first private key block of a PEM text. */
static EVP_PKEY* opcua_pki_read_pem_key(const OpcUa_ByteString* pData, const opcua_pki_secret* pSecret, int* pEncrypted)
{
    OSSL_LIB_CTX* libctx = OpcUa_P_OpenSSL_LibCtx();
    BIO* bio = BIO_new_mem_buf(pData->Data, pData->Length);
    char* name = NULL;
    char* header = NULL;
    unsigned char* der = NULL;
    long derLength = 0;
    EVP_PKEY* pkey = NULL;
    int found = 0;
    /* Blocks that are not keys, such as a certificate in front, are skipped. The first matching
       block ends the search even if it cannot be decrypted, so a second key in the text is not
       tried. */
    while (!found && bio != NULL && PEM_read_bio(bio, &name, &header, &der, &derLength) == 1)
    {
        const unsigned char* p = der;
        if (strcmp(name, "ENCRYPTED PRIVATE KEY") == 0)
        {
            found = 1;
            pkey = opcua_pki_decrypt_pkcs8(der, derLength, pSecret, pEncrypted);
        }
        else if (strcmp(name, "PRIVATE KEY") == 0 || strcmp(name, "RSA PRIVATE KEY") == 0)
        {
            found = 1;
            /* Encryption of the traditional kind is announced in the block's header lines. An
               unencrypted block has an empty header and goes to the other branch. */
            if (strstr(header, "ENCRYPTED") != NULL)
            {
                int plainLength = 0;
                OpcUa_Byte* plain;
                *pEncrypted = 1;
                plain = opcua_pki_decrypt_traditional(header, der, derLength, pSecret, &plainLength);
                if (plain != NULL)
                {
                    /* The decoder advances p, so plain keeps the start of the block for wiping and
                       freeing. */
                    p = plain;
                    pkey = d2i_AutoPrivateKey_ex(NULL, &p, plainLength, libctx, NULL);
                    OPENSSL_cleanse(plain, (size_t)plainLength);
                    OpcUa_Memory_Free(plain);
                }
            }
            else
            {
                pkey = d2i_AutoPrivateKey_ex(NULL, &p, derLength, libctx, NULL);
            }
        }
        OPENSSL_free(name);
        OPENSSL_free(header);
        /* The block may be an unencrypted key, so it is wiped before it is released. */
        OPENSSL_clear_free(der, (size_t)derLength);
    }
    BIO_free(bio);
    return pkey;
}

static OpcUa_StatusCode opcua_pki_load_private_key(OpcUa_PKIProvider* pProvider, const OpcUa_ByteString* pKeyData,
                                                   OpcUa_UInt32 eFormat, const OpcUa_ByteString* pPassword,
                                                   OpcUa_Key* pKey)
{
    OSSL_LIB_CTX* libctx = OpcUa_P_OpenSSL_LibCtx();
    opcua_pki_secret secret;
    EVP_PKEY* pkey = NULL;
    int encrypted = 0;
    OpcUa_StatusCode status;
    if (pProvider == NULL || pKeyData == NULL || pKey == NULL || pKeyData->Length <= 0 || pKeyData->Data == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (eFormat != OpcUa_Crypto_Encoding_PEM && eFormat != OpcUa_Crypto_Encoding_DER)
    {
        return OpcUa_BadNotSupported;
    }
    if (libctx == NULL)
    {
        return OpcUa_BadInternalError;
    }
    /* Done before any decoding, so after a later failure pKey does not still hold an earlier key.
       The argument checks above leave pKey untouched. */
    OpcUa_Key_Clear(pKey);
    secret.Data = NULL;
    secret.Length = 0;
    /* A null or empty password means no password: Length stays 0 and encrypted keys are not
       attempted. */
    if (pPassword != NULL && pPassword->Length > 0 && pPassword->Data != NULL)
    {
        secret.Data = (const char*)pPassword->Data;
        secret.Length = pPassword->Length;
    }
    if (eFormat == OpcUa_Crypto_Encoding_PEM)
    {
        pkey = opcua_pki_read_pem_key(pKeyData, &secret, &encrypted);
    }
    else
    {
        const unsigned char* p = pKeyData->Data;
        /* The unencrypted form is tried first. If it fails, the same bytes are tried as encrypted
           PKCS#8, and encrypted is set only if they have that structure. */
        pkey = d2i_AutoPrivateKey_ex(NULL, &p, pKeyData->Length, libctx, NULL);
        if (pkey == NULL)
        {
            pkey = opcua_pki_decrypt_pkcs8(pKeyData->Data, pKeyData->Length, &secret, &encrypted);
        }
    }
    if (pkey == NULL)
    {
        /* Wrong or missing password, or no key at all. */
        return OpcUa_P_OpenSSL_Fail(encrypted ? OpcUa_BadSecurityChecksFailed : OpcUa_BadDecodingError);
    }
    /* Other key types may decode without error but are not supported by this provider. */
    if (!EVP_PKEY_is_a(pkey, "RSA"))
    {
        EVP_PKEY_free(pkey);
        return OpcUa_P_OpenSSL_Fail(OpcUa_BadNotSupported);
    }
    status = OpcUa_P_OpenSSL_PrivateKeyToKey(pkey, pKey);
    EVP_PKEY_free(pkey);
    /* Drops errors left by attempts that did not matter in the end, such as the unencrypted
       attempt on an encrypted DER key. */
    ERR_clear_error();
    return status;
}

static OpcUa_StatusCode opcua_pki_load_private_key_from_file(OpcUa_PKIProvider* pProvider, const OpcUa_CharA* sFilePath,
                                                             OpcUa_UInt32 eFileFormat, const OpcUa_ByteString* pPassword,
                                                             OpcUa_Key* pKey)
{
    OpcUa_ByteString data;
    size_t length = 0;
    OpcUa_StatusCode status;
    if (pProvider == NULL || sFilePath == NULL || pKey == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    data.Data = NULL;
    status = opcua_pki_read_file(sFilePath, OPCUA_PKI_MAX_CERT_FILE, &data.Data, &length);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    data.Length = (OpcUa_Int32)length;
    status = opcua_pki_load_private_key(pProvider, &data, eFileFormat, pPassword, pKey);
    /* The file may hold an unencrypted key, so the buffer is wiped whether or not loading
       succeeded. */
    OPENSSL_cleanse(data.Data, length);
    OpcUa_Memory_Free(data.Data);
    return status;
}

/* ---------------------------------------------------------------- certificate files */

static int opcua_pki_take_first(const OpcUa_Byte* pDer, OpcUa_UInt32 uLength, void* pContext)
{
    /* The parsed certificate serves as a check only: it is freed, and the original bytes are
       copied, so the caller gets the encoding exactly as it was in the file. If nothing is stored,
       Data stays null, which opcua_pki_load_certificate takes as failure. */
    OpcUa_ByteString* target = (OpcUa_ByteString*)pContext;
    X509* cert = OpcUa_P_OpenSSL_ParseCertificate(pDer, uLength);
    if (cert != NULL)
    {
        X509_free(cert);
        target->Data = (OpcUa_Byte*)OpcUa_Memory_Alloc(uLength);
        if (target->Data != NULL)
        {
            memcpy(target->Data, pDer, uLength);
            target->Length = (OpcUa_Int32)uLength;
        }
    }
    return 0; /* the first object only */
}

static OpcUa_StatusCode opcua_pki_load_certificate(OpcUa_PKIProvider* pProvider, const OpcUa_CharA* sFilePath,
                                                   OpcUa_ByteString* pCertificate)
{
    OpcUa_Byte* data = NULL;
    size_t length = 0;
    OpcUa_StatusCode status;
    if (pProvider == NULL || sFilePath == NULL || pCertificate == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* Sets the output back first, so that the test of Data below shows whether this call stored
       something. */
    OpcUa_ByteString_Clear(pCertificate);
    status = opcua_pki_read_file(sFilePath, OPCUA_PKI_MAX_CERT_FILE, &data, &length);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    opcua_pki_for_each_der(data, length, "CERTIFICATE", opcua_pki_take_first, pCertificate);
    OpcUa_Memory_Free(data);
    if (pCertificate->Data == NULL)
    {
        pCertificate->Length = -1;
        return OpcUa_BadCertificateInvalid;
    }
    return OpcUa_Good;
}

static OpcUa_StatusCode opcua_pki_save_certificate(OpcUa_PKIProvider* pProvider, const OpcUa_ByteString* pCertificate,
                                                   const OpcUa_CharA* sFilePath)
{
    X509* cert;
    if (pProvider == NULL || pCertificate == NULL || sFilePath == NULL || sFilePath[0] == '\0')
    {
        return OpcUa_BadInvalidArgument;
    }
    /* Parsed just to make sure that something other than a certificate is not written. What is
       saved is the caller's DER, not a PEM text or a new encoding. */
    cert = pCertificate->Length > 0 ? OpcUa_P_OpenSSL_ParseCertificate(pCertificate->Data,
                                                                        (OpcUa_UInt32)pCertificate->Length)
                                    : NULL;
    if (cert == NULL)
    {
        return OpcUa_BadCertificateInvalid;
    }
    X509_free(cert);
    /* 0644 lets others read the file, which suits a certificate because it holds no secret. Any
       write failure is reported under one status. */
    return OpcUa_IsBad(OpcUa_P_File_WriteAtomic(sFilePath, pCertificate->Data, (size_t)pCertificate->Length, 0644u,
                                                NULL))
               ? OpcUa_BadResourceUnavailable
               : OpcUa_Good;
}

/* ---------------------------------------------------------------- chain splitting */

static OpcUa_StatusCode opcua_pki_split_chain(const OpcUa_ByteString* pCertificateChain, OpcUa_UInt32* pCount,
                                              OpcUa_ByteString** ppCertificates)
{
    OpcUa_UInt32 total;
    OpcUa_UInt32 offset = 0;
    OpcUa_UInt32 count = 0;
    OpcUa_UInt32 i;
    uint64_t blockSize;
    OpcUa_ByteString* array;
    OpcUa_Byte* bytes;
    if (pCertificateChain == NULL || pCount == NULL || ppCertificates == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    *pCount = 0;
    *ppCertificates = NULL;
    if (pCertificateChain->Length <= 0 || pCertificateChain->Data == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    total = (OpcUa_UInt32)pCertificateChain->Length;
    /* First pass: every element must be a certificate, and they must fill the buffer. */
    while (offset < total)
    {
        OpcUa_UInt32 len = 0;
        X509* cert;
        /* The length is taken relative to the bytes that remain, so an element claiming more than
           the buffer holds is meant to fail here. One bad element rejects the whole chain, and the
           outputs stay 0 and null. */
        if (pCertificateChain->Data[offset] != 0x30 ||
            OpcUa_IsBad(OpcUa_P_Der_ElementLength(pCertificateChain->Data + offset, total - offset, &len)))
        {
            return OpcUa_BadCertificateInvalid;
        }
        cert = OpcUa_P_OpenSSL_ParseCertificate(pCertificateChain->Data + offset, len);
        if (cert == NULL)
        {
            return OpcUa_BadCertificateInvalid;
        }
        X509_free(cert);
        offset += len;
        count++;
    }
    /* One block: the array followed by copies of the certificates. */
    blockSize = (uint64_t)count * sizeof(OpcUa_ByteString) + total;
    /* The sum is formed in 64 bits and tested before the cast for the allocator. For 3
       certificates of 3000 bytes in all and a 16-byte OpcUa_ByteString it is 48 + 3000 = 3048. */
    if (blockSize > UINT32_MAX)
    {
        return OpcUa_BadOutOfMemory;
    }
    /* As everything lies in one block, the caller frees the array alone; the Data pointers of the
       entries must not be freed one by one. */
    array = (OpcUa_ByteString*)OpcUa_Memory_Alloc((OpcUa_UInt32)blockSize);
    if (array == NULL)
    {
        return OpcUa_BadOutOfMemory;
    }
    /* The copies start right behind the last array entry, so the result does not depend on the
       input buffer staying alive. */
    bytes = (OpcUa_Byte*)(array + count);
    memcpy(bytes, pCertificateChain->Data, total);
    offset = 0;
    for (i = 0; i < count; i++)
    {
        OpcUa_UInt32 len = 0;
        /* The status needs no check: the first pass accepted the same bytes at the same offsets. */
        OpcUa_P_Der_ElementLength(bytes + offset, total - offset, &len);
        array[i].Length = (OpcUa_Int32)len;
        array[i].Data = bytes + offset;
        offset += len;
    }
    *pCount = count;
    *ppCertificates = array;
    return OpcUa_Good;
}

/* ---------------------------------------------------------------- provider */

static OpcUa_StatusCode opcua_pki_none_open(OpcUa_PKIProvider* pProvider, OpcUa_Void** ppCertificateStore)
{
    (void)pProvider;
    /* The handle is set to null even though the call fails, as the OpenSSL variant does, so a
       caller does not go on with an uninitialized one. */
    if (ppCertificateStore != NULL)
    {
        *ppCertificateStore = NULL;
    }
    return OpcUa_BadNotSupported;
}

static OpcUa_StatusCode opcua_pki_none_validate(OpcUa_PKIProvider* pProvider, const OpcUa_ByteString* pCertificate,
                                                OpcUa_Void* pCertificateStore, OpcUa_Int* pValidationCode)
{
    (void)pProvider;
    (void)pCertificate;
    (void)pCertificateStore;
    if (pValidationCode != NULL)
    {
        *pValidationCode = 0;
    }
    return OpcUa_BadNotSupported;
}

/* Leaves pCertificate as it is, whereas the OpenSSL variant clears it before reading. */
static OpcUa_StatusCode opcua_pki_none_load_certificate(OpcUa_PKIProvider* pProvider, const OpcUa_CharA* sFilePath,
                                                        OpcUa_ByteString* pCertificate)
{
    (void)pProvider;
    (void)sFilePath;
    (void)pCertificate;
    return OpcUa_BadNotSupported;
}

static OpcUa_StatusCode opcua_pki_none_save_certificate(OpcUa_PKIProvider* pProvider,
                                                        const OpcUa_ByteString* pCertificate,
                                                        const OpcUa_CharA* sFilePath)
{
    (void)pProvider;
    (void)pCertificate;
    (void)sFilePath;
    return OpcUa_BadNotSupported;
}

static OpcUa_StatusCode opcua_pki_none_load_key_file(OpcUa_PKIProvider* pProvider, const OpcUa_CharA* sFilePath,
                                                     OpcUa_UInt32 eFileFormat, const OpcUa_ByteString* pPassword,
                                                     OpcUa_Key* pKey)
{
    (void)pProvider;
    (void)sFilePath;
    (void)eFileFormat;
    (void)pPassword;
    (void)pKey;
    return OpcUa_BadNotSupported;
}

/* Leaves pKey as it is, whereas the OpenSSL variant clears it before decoding. */
static OpcUa_StatusCode opcua_pki_none_load_key(OpcUa_PKIProvider* pProvider, const OpcUa_ByteString* pKeyData,
                                                OpcUa_UInt32 eFormat, const OpcUa_ByteString* pPassword, OpcUa_Key* pKey)
{
    (void)pProvider;
    (void)pKeyData;
    (void)eFormat;
    (void)pPassword;
    (void)pKey;
    return OpcUa_BadNotSupported;
}

/* Fills the function table according to PkiType. The configuration is not copied: Handle points to
   it, so it must outlive the provider, and later changes to it affect subsequent calls. Stores are
   opened separately through the table. */
OpcUa_StatusCode OpcUa_PKIProvider_Create(OpcUa_CertificateStoreConfiguration* pConfiguration,
                                          OpcUa_PKIProvider* pProvider)
{
    if (pConfiguration == NULL || pProvider == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* Clearing first means that after an unknown type or a missing library context all entries are
       null rather than leftovers. */
    memset(pProvider, 0, sizeof(*pProvider));
    if (pConfiguration->PkiType != NULL && strcmp(pConfiguration->PkiType, OPCUA_PKI_TYPE_OPENSSL) == 0)
    {
        /* Tested here so that an unusable OpenSSL setup shows when the provider is created, not at
           the first certificate. */
        if (OpcUa_P_OpenSSL_LibCtx() == NULL)
        {
            return OpcUa_BadInternalError;
        }
        pProvider->OpenCertificateStore = opcua_pki_open_store;
        pProvider->ValidateCertificate = opcua_pki_validate;
        pProvider->LoadCertificate = opcua_pki_load_certificate;
        pProvider->SaveCertificate = opcua_pki_save_certificate;
        pProvider->LoadPrivateKeyFromFile = opcua_pki_load_private_key_from_file;
        /* A type that is not set is treated like the explicit "none" type: the provider is created
           successfully, but these entries answer OpcUa_BadNotSupported. */
        pProvider->LoadPrivateKey = opcua_pki_load_private_key;
    }
    else if (pConfiguration->PkiType == NULL || strcmp(pConfiguration->PkiType, OPCUA_PKI_TYPE_NONE) == 0)
    {
        pProvider->OpenCertificateStore = opcua_pki_none_open;
        pProvider->ValidateCertificate = opcua_pki_none_validate;
        pProvider->LoadCertificate = opcua_pki_none_load_certificate;
        pProvider->SaveCertificate = opcua_pki_none_save_certificate;
        pProvider->LoadPrivateKeyFromFile = opcua_pki_none_load_key_file;
        pProvider->LoadPrivateKey = opcua_pki_none_load_key;
    }
    else
    {
        return OpcUa_BadNotSupported;
    }
    pProvider->Handle = pConfiguration;
    /* Shared by both types. Splitting needs no store or configuration and therefore works without
       PKI as well. Closing without PKI gives OpcUa_BadInvalidArgument, because that open function
       leaves the handle null. */
    pProvider->CloseCertificateStore = opcua_pki_close_store;
    pProvider->SplitCertificateChain = opcua_pki_split_chain;
    return OpcUa_Good;
}

/* Frees neither the configuration, which belongs to the caller, nor stores that are still open.
   Close those first, because the entry for closing them is erased here. */
OpcUa_StatusCode OpcUa_PKIProvider_Delete(OpcUa_PKIProvider* pProvider)
{
    if (pProvider == NULL)
    {
        return OpcUa_BadInvalidArgument;
    }
    memset(pProvider, 0, sizeof(*pProvider));
    return OpcUa_Good;
}
