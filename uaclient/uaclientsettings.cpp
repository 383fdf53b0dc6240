/*
 * Holds the settings for connecting a client to an OPC UA server and builds, copies and applies
 * the certificate handling that goes with them. A channel object owns a private part with a PKI
 * provider, two store records, the folder texts they point into and a reference-counted key. The
 * session object adds the user identity, the server certificate and the error switches. Store
 * set-up has to come before loading the client certificate and key, because set-up drops the
 * provider and the key. Server verification runs through the same provider, and a verify override
 * passes errors on to the caller's callback.
 */
#include <uaclient/uaclientsettings.h>

#include <cstring>
#include <new>

#include <opcua_memory.h>
#include <uabase/uafileengine.h>
#include <uabase/uasdktrace.h>
#include <uabase/uastacksetup.h>
#include <uabase/uautf16string.h>
#include <uaclient/uasessioncallback.h>

namespace UaClientSdk {

// ------------------------------------------------------------------------------------------------
// ServiceSettings, SessionConnectInfo

ServiceSettings::ServiceSettings()
    : CallTimeout(10000), ReturnDiagnostics(0), RequestHandle(0)
{
}

ServiceSettings::~ServiceSettings() {}

// SessionTimeout is a floating-point value because OPC UA durations are doubles in milliseconds,
// so 1200000.0 means 20 minutes.
SessionConnectInfo::SessionConnectInfo()
    : ApplicationType(OpcUa_ApplicationType_Client),
      ClientConnectionId(0),
      SessionTimeout(1200000.0),
      LocaleId("en"),
      SecureChannelLifetime(3600000),
      ConnectTimeout(5000),
      PublishTimeout(60000),
      WatchdogTime(5000),
      AutomaticReconnect(true),
      RetryInitialConnect(false),
      UseReverseConnect(false),
      WatchdogTimeout(5000),
      MaxOperationsPerServiceCall(0),
      TypeDictionaryMode(TypeDictionaryMode_FirstUse),
      InternalServiceCallTimeout(5000)
{
}

SessionConnectInfo::~SessionConnectInfo() {}

// ------------------------------------------------------------------------------------------------
// The private part of the security settings (one per object, never shared).

class ChannelSecurityInfoPrivate
{
public:
    // The provider stays null here; the owning object calls createProvider() once the store record
    // is filled. The key starts as an empty wrapper, so code can dereference it without a null
    // check.
    ChannelSecurityInfoPrivate() : identity(nullptr), provider(nullptr), key(new UaKeyWrapper())
    {
        initNoneStores();
    }
    // Does not delete the provider: ~ChannelSecurityInfo has to call release() first. The key may
    // outlive this object if a copy still holds a reference.
    ~ChannelSecurityInfoPrivate()
    {
        delete identity;
        key->decrementRefCount();
    }

    void initNoneStores()
    {
        OpcUa_CertificateStoreConfiguration_Initialize(&store);
        OpcUa_CertificateStoreConfiguration_Initialize(&tlsStore);
        store.PkiType = const_cast<OpcUa_StringA>(OPCUA_PKI_TYPE_NONE);
        tlsStore.PkiType = const_cast<OpcUa_StringA>(OPCUA_PKI_TYPE_NONE);
    }

    // A provider on the first store record; none when the stack refuses.
    OpcUa_StatusCode createProvider()
    {
        // The pointer is overwritten without freeing an old provider, so callers must make sure it
        // is null, either in a new object or after release().
        provider = new (std::nothrow) OpcUa_PKIProvider;
        if (!provider)
        {
            return OpcUa_BadOutOfMemory;
        }
        // Clears the function table, so an entry the stack does not fill in reads as null;
        // splitCertificateChain() tests for exactly that.
        std::memset(provider, 0, sizeof(*provider));
        // The provider is given the address of the store member, so the record has to stay in
        // place for as long as the provider is used.
        OpcUa_StatusCode status = OpcUa_PKIProvider_Create(&store, provider);
        if (OpcUa_IsBad(status))
        {
            delete provider;
            provider = nullptr;
        }
        return status;
    }

    // Drops the key reference (a new empty key takes its place) and deletes the provider.
    void release()
    {
        key->decrementRefCount();
        // The replacement keeps the key pointer non-null, which privateKey() and the later
        // decrementRefCount() calls rely on.
        key = new UaKeyWrapper();
        if (provider)
        {
            OpcUa_PKIProvider_Delete(provider);
            delete provider;
            provider = nullptr;
        }
    }

    // Returns a borrowed pointer into the string, valid only while that string is unchanged. An
    // empty folder becomes null, so the store record shows it as not set.
    static char* folderText(const UaString& folder)
    {
        return folder.isZeroLength() ? nullptr : const_cast<char*>(folder.utf8Text());
    }

    // Owned. Null in a plain channel object; the session object fills it in.
    UaUserIdentityToken* identity;
    // trusted revocation lists, trusted certificates, issuer revocation lists, issuer
    // certificates, TLS issuer revocation lists, TLS issuer certificates
    UaString folders[6];
    // Owned. Null after release() or a failed creation, which the methods that need it report as
    // OpcUa_BadInvalidState.
    OpcUa_PKIProvider* provider;
    OpcUa_CertificateStoreConfiguration store;    // opc.tcp and the SDK's own checks
    OpcUa_CertificateStoreConfiguration tlsStore; // HTTPS
    // One counted reference, possibly shared with copies of the settings. To change the key, swap
    // in a new wrapper rather than writing into this one.
    UaKeyWrapper* key;
};

namespace {

// What the verify override needs while verifyServerCertificate runs.
struct VerifyOverrideContext
{
    // Both pointers are borrowed for the length of one verification call.
    const SessionSecurityInfo* settings;
    CertificateValidationCallback* callback;
};

// Called by the stack for an error found while checking a certificate. The result reads backwards:
// OpcUa_BadContinue means the callback accepted the error, OpcUa_Good means it did not. With no
// context, callback or settings the answer is the same as a refusal.
OpcUa_StatusCode certificateVerifyOverride(OpcUa_Void* verifyContext, const OpcUa_ByteString* certificate,
                                           OpcUa_StatusCode error, OpcUa_UInt32 depth, OpcUa_Void* overrideContext)
{
    VerifyOverrideContext* context = static_cast<VerifyOverrideContext*>(overrideContext);
    if (!context || !context->callback || !context->settings)
    {
        return OpcUa_Good;
    }
    UaByteString copy;
    if (certificate)
    {
        copy = *certificate;
    }
    bool accept = context->callback->certificateVerificationError(*context->settings, verifyContext, copy, error, depth);
    return accept ? OpcUa_BadContinue : OpcUa_Good;
}

} // namespace

// ------------------------------------------------------------------------------------------------
// ChannelSecurityInfo

ChannelSecurityInfo::ChannelSecurityInfo()
    : SecurityPolicy(OpcUa_SecurityPolicy_None),
      MessageSecurityMode(OpcUa_MessageSecurityMode_None),
      d(new ChannelSecurityInfoPrivate())
{
    // The status is dropped because a constructor cannot return it; hasPkiProvider() shows whether
    // creation worked.
    d->createProvider();
}

ChannelSecurityInfo::ChannelSecurityInfo(const ChannelSecurityInfo& other)
    : SecurityPolicy(OpcUa_SecurityPolicy_None),
      MessageSecurityMode(OpcUa_MessageSecurityMode_None),
      d(new ChannelSecurityInfoPrivate())
{
    // Done before copying because copyChannelPart() keeps an existing provider when the source has
    // no OpenSSL store.
    d->createProvider();
    copyChannelPart(other);
}

ChannelSecurityInfo::~ChannelSecurityInfo()
{
    // Must run before the private part is deleted, since that destructor leaves the provider
    // alone.
    releasePkiState();
    delete d;
}

ChannelSecurityInfo& ChannelSecurityInfo::operator=(const ChannelSecurityInfo& other)
{
    // Self-assignment has to be skipped: releasing first would drop the very key that is about to
    // be copied.
    if (this != &other)
    {
        // Besides freeing the old state, this sets the provider to null, which makes
        // copyChannelPart() rebuild the "None" store. Without it, an object set up for OpenSSL
        // would keep its old store when assigned from one that has none.
        releasePkiState();
        copyChannelPart(other);
    }
    return *this;
}

void ChannelSecurityInfo::releasePkiState()
{
    d->release();
}

// Store set-up, key sharing and the plain fields; the caller holds the "None" store of a new
// object (copy construction) or has released its own state (assignment).
void ChannelSecurityInfo::copyChannelPart(const ChannelSecurityInfo& other)
{
    // The type is a C string, so it is compared by content. Folders are copied as text and a new
    // provider is built from them; the provider itself is not shared.
    if (other.d->store.PkiType && std::strcmp(other.d->store.PkiType, OPCUA_PKI_TYPE_OPENSSL) == 0)
    {
        setupOpenSslCertificateStore(other.d->folders[0], other.d->folders[1], other.d->folders[2], other.d->folders[3]);
    }
    else if (!d->provider)
    {
        // Like a new object: the "None" store with its provider.
        d->initNoneStores();
        d->createProvider();
    }
    setupTlsIssuerStore(other.d->folders[4], other.d->folders[5]);

    ClientCertificate = other.ClientCertificate;
    MessageSecurityMode = other.MessageSecurityMode;
    SecurityPolicy = other.SecurityPolicy;

    // The key is shared, not copied.
    other.d->key->incrementRefCount();
    // Gives back the empty wrapper left by construction or release() before the pointer is
    // replaced.
    d->key->decrementRefCount();
    d->key = other.d->key;
}

UaStatus ChannelSecurityInfo::setupOpenSslCertificateStore(const UaString& trustedRevocationListsFolder,
                                                           const UaString& trustedCertificatesFolder,
                                                           const UaString& issuerRevocationListsFolder,
                                                           const UaString& issuerCertificatesFolder)
{
    // Removes the provider before the record it was created on is rewritten. The key goes too, so
    // readClientCertificateFiles() has to be called after this method, not before.
    d->release();
    // The texts are stored first because the record below keeps only pointers into them.
    d->folders[0] = trustedRevocationListsFolder;
    d->folders[1] = trustedCertificatesFolder;
    d->folders[2] = issuerRevocationListsFolder;
    d->folders[3] = issuerCertificatesFolder;

    OpcUa_CertificateStoreConfiguration_Initialize(&d->store);
    d->store.PkiType = const_cast<OpcUa_StringA>(OPCUA_PKI_TYPE_OPENSSL);
    // The array holds each revocation list folder before its certificate folder, so index 1 is the
    // certificates and index 0 the lists.
    d->store.TrustedCertificateFolder = ChannelSecurityInfoPrivate::folderText(d->folders[1]);
    d->store.TrustedCrlFolder = ChannelSecurityInfoPrivate::folderText(d->folders[0]);
    // Issuer folders count only as a pair. With a certificate folder given but an empty list
    // folder, neither reaches the store, though both texts are kept so that a copy makes the same
    // choice.
    if (!d->folders[2].isZeroLength() && !d->folders[3].isZeroLength())
    {
        d->store.IssuerCertificateFolder = ChannelSecurityInfoPrivate::folderText(d->folders[3]);
        d->store.IssuerCrlFolder = ChannelSecurityInfoPrivate::folderText(d->folders[2]);
    }
    d->store.VerifyOverride = certificateVerifyOverride;
    // Stays null except while verifyServerCertificate() runs.
    d->store.OverrideContext = nullptr;
    d->store.Flags = OPCUA_PKI_FLAG_CHECK_REVOCATION;
    d->store.Reserved = nullptr;
    return d->createProvider();
}

// Fills in the HTTPS record only: no provider is created and the key is kept. Unlike the issuer
// folders of the main store, each folder here is passed on independently of the other.
UaStatus ChannelSecurityInfo::setupTlsIssuerStore(const UaString& tlsIssuerRevocationListsFolder,
                                                  const UaString& tlsIssuerCertificatesFolder)
{
    d->folders[4] = tlsIssuerRevocationListsFolder;
    d->folders[5] = tlsIssuerCertificatesFolder;
    OpcUa_CertificateStoreConfiguration_Initialize(&d->tlsStore);
    d->tlsStore.PkiType = const_cast<OpcUa_StringA>(OPCUA_PKI_TYPE_OPENSSL);
    d->tlsStore.IssuerCertificateFolder = ChannelSecurityInfoPrivate::folderText(d->folders[5]);
    d->tlsStore.IssuerCrlFolder = ChannelSecurityInfoPrivate::folderText(d->folders[4]);
    return OpcUa_Good;
}

// Loads the PEM private key first, then the certificate. It needs an OpenSSL store with a
// provider. If the size check, opening or reading fails, ClientCertificate keeps its earlier
// value, but the key has already been replaced by then.
UaStatus ChannelSecurityInfo::readClientCertificateFiles(const UaString& certificateFile, const UaString& privateKeyFile,
                                                         const UaString& password)
{
    if (!d->provider || !d->store.PkiType || std::strcmp(d->store.PkiType, OPCUA_PKI_TYPE_OPENSSL) != 0)
    {
        return OpcUa_BadInvalidState;
    }
    OpcUa_Void* certificateStore = nullptr;
    OpcUa_StatusCode status = d->provider->OpenCertificateStore(d->provider, &certificateStore);
    if (OpcUa_IsBad(status))
    {
        return status;
    }

    // A new wrapper is used so that copies sharing the old key keep it unchanged. The old
    // reference is gone even if loading fails.
    d->key->decrementRefCount();
    d->key = new UaKeyWrapper();
    OpcUa_ByteString passwordBytes;
    passwordBytes.Length = password.byteSize();
    // Points into the caller's password without copying it; an empty password is passed as null
    // with length 0.
    passwordBytes.Data = passwordBytes.Length > 0 ? (OpcUa_Byte*)password.utf8Text() : nullptr;
    status = d->provider->LoadPrivateKeyFromFile(d->provider, privateKeyFile.utf8Text(), OpcUa_Crypto_Encoding_PEM,
                                                 &passwordBytes, d->key->key());
    // Closed before the status is tested, so a failed key load does not leave the store open.
    d->provider->CloseCertificateStore(d->provider, &certificateStore);
    if (OpcUa_IsBad(status))
    {
        return status;
    }

    UaAbstractFileEngine* engine = fileEngine();
    UaUtf16String path(certificateFile);
    OpcUa_Int64 size = engine->fileSize(path);
    // Both limits are inclusive: 512 and 8192 bytes pass, 511 and 8193 do not. The bound also
    // keeps the later casts of the size from losing digits.
    if (size < 512 || size > 8192)
    {
        return OpcUa_Bad;
    }
    FILE* file = engine->openFile(path, "rb");
    if (!file)
    {
        return OpcUa_Bad;
    }
    UaByteString bytes;
    bytes.resize((OpcUa_Int32)size);
    size_t got = engine->read(bytes.data(), 1, (size_t)size, file);
    engine->close(file);
    if (got != (size_t)size)
    {
        return OpcUa_Bad;
    }
    ClientCertificate = bytes;
    // Only DER certificates are taken (a chain of them is accepted).
    UaByteStringArray parts;
    if (splitCertificateChain(ClientCertificate, parts).isBad())
    {
        ClientCertificate.clear();
        return OpcUa_BadCertificateInvalid;
    }
    return OpcUa_Good;
}

bool ChannelSecurityInfo::hasPkiProvider() const
{
    return d->provider != nullptr;
}

// Borrowed pointer, possibly null. It becomes invalid after a new store set-up, an assignment or
// clear().
OpcUa_PKIProvider* ChannelSecurityInfo::pkiProvider() const
{
    return d->provider;
}

OpcUa_Key* ChannelSecurityInfo::privateKey() const
{
    return d->key->key();
}

// Gives write access to the live record even from a const object, because only the pointer to the
// private part is const here.
OpcUa_CertificateStoreConfiguration* ChannelSecurityInfo::pkiConfiguration() const
{
    return &d->store;
}

OpcUa_CertificateStoreConfiguration* ChannelSecurityInfo::tlsPkiConfiguration() const
{
    return &d->tlsStore;
}

// Splits concatenated certificates with the provider's help. The output array is emptied only
// after both checks, so an empty chain or a missing split function leaves it untouched.
UaStatus ChannelSecurityInfo::splitCertificateChain(const UaByteString& chain, UaByteStringArray& certificates) const
{
    if (chain.length() <= 0)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (!d->provider || !d->provider->SplitCertificateChain)
    {
        return OpcUa_BadInvalidState;
    }
    certificates.removeAll();
    OpcUa_UInt32 count = 0;
    OpcUa_ByteString* list = nullptr;
    OpcUa_StatusCode status = d->provider->SplitCertificateChain(chain, &count, &list);
    if (OpcUa_IsGood(status))
    {
        status = certificates.copyFromRaw((OpcUa_Int32)count, list);
        OpcUa_Memory_Free(list);
    }
    return status;
}

// ------------------------------------------------------------------------------------------------
// SessionSecurityInfo

SessionSecurityInfo::SessionSecurityInfo()
    : CheckServerCertificate(true),
      DisableErrorCertificateTimeInvalid(false),
      DisableErrorCertificateIssuerTimeInvalid(false),
      DisableErrorCertificateRevocationUnknown(false),
      DisableErrorCertificateIssuerRevocationUnknown(false),
      DisableErrorCertificateHostNameInvalid(false),
      DisableErrorPasswordServerNonce(false),
      DisableErrorApplicationUriMismatch(false),
      DisableErrorServerNonceTooShort(false),
      DisableErrorPasswordCertificateUntrusted(false),
      DisableErrorNullSessionId(false),
      DisableErrorCertificateUsage(false)
{
    d->identity = new UaUserIdentityTokenAnonymous();
}

SessionSecurityInfo::SessionSecurityInfo(const SessionSecurityInfo& other) : ChannelSecurityInfo(other)
{
    copyFlags(other);
    copyIdentity(other);
}

// The pointer is set to null because the base destructor runs next and its private part deletes
// the identity again, which is harmless on null.
SessionSecurityInfo::~SessionSecurityInfo()
{
    delete d->identity;
    d->identity = nullptr;
    ServerCertificate.clear();
}

SessionSecurityInfo& SessionSecurityInfo::operator=(const SessionSecurityInfo& other)
{
    if (this != &other)
    {
        // Renews the store, key and channel fields but leaves the identity alone; copyIdentity()
        // replaces that afterwards.
        ChannelSecurityInfo::operator=(other);
        copyFlags(other);
        copyIdentity(other);
    }
    return *this;
}

// Also carries the server certificate, which the base copy does not handle. The copy constructor
// sets none of these fields itself, so a new switch has to be added here as well as in the default
// constructor.
void SessionSecurityInfo::copyFlags(const SessionSecurityInfo& other)
{
    ServerCertificate = other.ServerCertificate;
    CheckServerCertificate = other.CheckServerCertificate;
    DisableErrorCertificateTimeInvalid = other.DisableErrorCertificateTimeInvalid;
    DisableErrorCertificateIssuerTimeInvalid = other.DisableErrorCertificateIssuerTimeInvalid;
    DisableErrorCertificateRevocationUnknown = other.DisableErrorCertificateRevocationUnknown;
    DisableErrorCertificateIssuerRevocationUnknown = other.DisableErrorCertificateIssuerRevocationUnknown;
    DisableErrorCertificateHostNameInvalid = other.DisableErrorCertificateHostNameInvalid;
    DisableErrorPasswordServerNonce = other.DisableErrorPasswordServerNonce;
    DisableErrorApplicationUriMismatch = other.DisableErrorApplicationUriMismatch;
    DisableErrorServerNonceTooShort = other.DisableErrorServerNonceTooShort;
    DisableErrorPasswordCertificateUntrusted = other.DisableErrorPasswordCertificateUntrusted;
    DisableErrorNullSessionId = other.DisableErrorNullSessionId;
    DisableErrorCertificateUsage = other.DisableErrorCertificateUsage;
}

// Builds a separate token from the source's fields, so each object owns its own. The type number
// selects the cast: 1 is user name and password, 2 is a certificate. A null source counts as 0
// and, like other numbers, gives an anonymous identity.
void SessionSecurityInfo::copyIdentity(const SessionSecurityInfo& other)
{
    const UaUserIdentityToken* source = other.d->identity;
    OpcUa_Int32 type = source ? source->getTokenType() : 0;
    if (type == 1)
    {
        const UaUserIdentityTokenUserPassword* user = static_cast<const UaUserIdentityTokenUserPassword*>(source);
        useUserNameIdentity(user->userName, user->password);
    }
    else if (type == 2)
    {
        const UaUserIdentityTokenCertificate* cert = static_cast<const UaUserIdentityTokenCertificate*>(source);
        useCertificateIdentity(cert->userCertificate, cert->privateKey);
    }
    else
    {
        useAnonymousIdentity();
    }
}

void SessionSecurityInfo::useAnonymousIdentity()
{
    delete d->identity;
    d->identity = new UaUserIdentityTokenAnonymous();
}

void SessionSecurityInfo::useUserNameIdentity(const UaString& userName, const UaString& password)
{
    UaUserIdentityTokenUserPassword* token = new UaUserIdentityTokenUserPassword();
    token->userName = userName;
    token->password = password;
    // The old token is deleted only after the new one is filled, so the arguments may refer to
    // strings inside the current token.
    delete d->identity;
    d->identity = token;
}

void SessionSecurityInfo::useCertificateIdentity(const UaByteString& certificate, const UaByteString& privateKey)
{
    UaUserIdentityTokenCertificate* token = new UaUserIdentityTokenCertificate();
    token->userCertificate = certificate;
    token->privateKey = privateKey;
    // Deleted last for the same reason as in useUserNameIdentity(): the arguments may belong to
    // the old token.
    delete d->identity;
    d->identity = token;
}

// Still owned by this object; the next use...Identity() call or assignment deletes the token
// behind the pointer.
const UaUserIdentityToken* SessionSecurityInfo::userIdentityToken() const
{
    return d->identity;
}

OpcUa_Int32 SessionSecurityInfo::userIdentityTokenType() const
{
    return d->identity ? d->identity->getTokenType() : 0;
}

// Checks ServerCertificate against the configured store. The context sits in the shared store
// record during the call, so only one verification may run on an object at a time.
UaStatus SessionSecurityInfo::verifyServerCertificate(CertificateValidationCallback* callback)
{
    if (!d->provider)
    {
        return OpcUa_BadInvalidState;
    }
    VerifyOverrideContext context = {this, callback};
    d->store.OverrideContext = &context;
    OpcUa_Void* certificateStore = nullptr;
    OpcUa_StatusCode status = d->provider->OpenCertificateStore(d->provider, &certificateStore);
    if (OpcUa_IsGood(status))
    {
        status = d->provider->ValidateCertificate(d->provider, ServerCertificate, certificateStore, nullptr);
        // The result of closing is ignored so that the validation status is what the caller gets.
        d->provider->CloseCertificateStore(d->provider, &certificateStore);
    }
    // The context is a local variable, so the record must not keep its address after the return.
    // This line is reached whether or not the store opened.
    d->store.OverrideContext = nullptr;
    return status;
}

// Meant for use inside certificateVerificationError(), which receives the verify context. A null
// context leaves both outputs untouched; otherwise both are written even when the returned status
// is bad.
UaStatus SessionSecurityInfo::verifyErrorDetails(OpcUa_Void* verifyContext, OpcUa_Int32& errorNumber,
                                                 UaString& errorText)
{
    if (!verifyContext)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Int code = 0;
    const OpcUa_CharA* text = nullptr;
    OpcUa_StatusCode status = OpcUa_P_OpenSSL_VerifyContext_GetCurrentErrorInformation(verifyContext, &code, &text);
    errorNumber = code;
    errorText = UaString(text ? text : "");
    return status;
}

bool SessionSecurityInfo::isCertificateErrorDisabled(OpcUa_StatusCode code) const
{
    switch (code)
    {
    case OpcUa_BadCertificateTimeInvalid:
        return DisableErrorCertificateTimeInvalid;
    case OpcUa_BadCertificateIssuerTimeInvalid:
        return DisableErrorCertificateIssuerTimeInvalid;
    case OpcUa_BadCertificateRevocationUnknown:
        return DisableErrorCertificateRevocationUnknown;
    case OpcUa_BadCertificateIssuerRevocationUnknown:
        return DisableErrorCertificateIssuerRevocationUnknown;
    // A code without its own case, such as OpcUa_BadCertificateUntrusted, is reported as not
    // disabled.
    default:
        return false;
    }
}

// Drops the key, the provider and both certificates, but keeps the identity, the switches and the
// policy. Calls that need the provider fail until a store is set up again or other settings are
// assigned.
void SessionSecurityInfo::clear()
{
    releasePkiState();
    ClientCertificate.clear();
    ServerCertificate.clear();
}

} // namespace UaClientSdk
