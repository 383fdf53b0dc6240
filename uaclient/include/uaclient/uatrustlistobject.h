// UaTrustListObject: the client's proxy of a server's trust list (an object of the standard
// TrustListType, a file holding one TrustListDataType). It reads and writes the whole list in
// chunks, adds and removes single certificates and stores a trust list as DER files.
#ifndef UACLIENT_UATRUSTLISTOBJECT_H
#define UACLIENT_UATRUSTLISTOBJECT_H

#include <uabase/uastructures.h>
#include <uaclient/uafileobject.h>

namespace UaClientSdk {

class UaSession;
class UaTrustListObjectPrivate;

class UaTrustListObject
{
public:
    // Bits of the masks and of SpecifiedLists.
    enum Masks
    {
        Masks_TrustedCertificates = 1,
        Masks_TrustedCrls = 2,
        Masks_IssuerCertificates = 4,
        Masks_IssuerCrls = 8,
        Masks_All = 15
    };

    // Works on a share of the session's connection; null gives an object that is never connected.
    explicit UaTrustListObject(UaSession* session);
    // Does not wait for running calls: the caller keeps the object alive until they returned.
    virtual ~UaTrustListObject();

    // Reads the lists selected by masks. The trust list is replaced only when the whole file
    // was read and decoded; a file of 0 bytes gives an empty trust list. A file larger than
    // four times the stack's maximum byte-string length is refused (BadEncodingLimitsExceeded).
    UaStatus readTrustList(ServiceSettings& serviceSettings, const UaNodeId& trustListNodeId, OpcUa_UInt32 masks,
                           UaTrustListValue& trustList);
    // Writes the trust list in chunks of at most maxChunkSize bytes (0: no limit of the caller's)
    // and at most half the session's maximum byte-string length, then asks the server to apply
    // it; applyChangesRequired tells whether ApplyChanges of the server configuration is due.
    UaStatus writeTrustList(ServiceSettings& serviceSettings, const UaNodeId& trustListNodeId,
                            const UaTrustListValue& trustList, OpcUa_UInt32 maxChunkSize,
                            OpcUa_Boolean& applyChangesRequired);
    UaStatus addCertificate(ServiceSettings& serviceSettings, const UaNodeId& trustListNodeId,
                            const UaByteString& certificate, OpcUa_Boolean isTrustedCertificate);
    // thumbprint: the SHA-1 digest of the certificate as hexadecimal digits.
    UaStatus removeCertificate(ServiceSettings& serviceSettings, const UaNodeId& trustListNodeId,
                               const UaString& thumbprint, OpcUa_Boolean isTrustedCertificate);

    // Stores each list whose bit SpecifiedLists sets in its folder (created when missing) as
    // "<folder>/<SHA-1 in hex>_<name>.der" or ".crl", the name being the common name of the
    // certificate's subject or of the CRL's issuer, reduced to characters that cannot leave the
    // folder. The lists are replaced as a whole: every new file is written completely before the
    // old files (unless keepExistingFiles) are removed. An entry that does not parse is skipped and
    // makes the result Bad; a folder or file that cannot be written makes it Bad and leaves the
    // folders as they were.
    static UaStatus saveTrustListAsFiles(const UaString& trustedCrlFolder, const UaString& trustedCertificateFolder,
                                         const UaString& issuerCrlFolder, const UaString& issuerCertificateFolder,
                                         const UaTrustListValue& trustList, OpcUa_Boolean keepExistingFiles);

private:
    UaTrustListObject(const UaTrustListObject&) = delete;
    UaTrustListObject& operator=(const UaTrustListObject&) = delete;

    UaTrustListObjectPrivate* d;
};

// The trust list as a file for the duration of one read or write: a file object with the two
// TrustListType methods that open and close it.
class InternalTrustList : public UaFileObject
{
public:
    explicit InternalTrustList(UaSession* session);
    ~InternalTrustList() override;

    // Opens the trust list for reading the lists that masks selects.
    UaStatus openWithMasks(ServiceSettings& serviceSettings, const UaNodeId& trustListNodeId, OpcUa_UInt32 masks);
    // Closes a trust list opened for writing and lets the server take the written list.
    UaStatus closeAndUpdate(ServiceSettings& serviceSettings, OpcUa_Boolean& applyChangesRequired);

private:
    UaSession* m_pSession; // not owned
};

} // namespace UaClientSdk

#endif
