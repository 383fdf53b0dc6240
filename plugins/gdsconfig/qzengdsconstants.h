// Identifiers of the GDS the view administers: the standard GDS namespace, and the types and
// instances namespaces of the GDS extension (namespace URIs owned by this project), with the
// extension's type and method ids. tests/server/gds_extension.js reads its ids from this file:
// keep one definition per line in the form below.
#pragma once

namespace QzenGdsIds {

constexpr const char* GdsNamespaceUri = "http://opcfoundation.org/UA/GDS/";
constexpr const char* TypesNamespaceUri = "urn:kestrova:gds-extension/GDS/Types";
constexpr const char* InstancesNamespaceUri = "urn:kestrova:gds-extension/GDS/Instances/";

// In the GDS namespace.
constexpr unsigned Directory = 141;
constexpr unsigned ApplicationsFolder = 142;
constexpr unsigned CertificateGroupsFolder = 614;
constexpr unsigned UpdateApplication = 188;
constexpr unsigned GetCertificateStatus = 222;

// In the extension's types namespace: object types.
constexpr unsigned CaGroupType = 1002;
constexpr unsigned SigningCaGroupType = 1003;
constexpr unsigned PullApplicationType = 1004;
constexpr unsigned PushApplicationType = 1005;
constexpr unsigned ApplicationGroupType = 1006;

// Methods of the certificate groups and application objects.
constexpr unsigned StartCaCertificateRenew = 7001;
constexpr unsigned InvalidateOldCaCertificate = 7002;
constexpr unsigned StartCertificateRenew = 7003;
constexpr unsigned SetGdsModel = 7011;
constexpr unsigned ReadCaCertificate = 7012;
constexpr unsigned ReadApplicationCertificate = 7013;

// Methods of the Directory: the pending lists.
constexpr unsigned ApplicationPendingSetMode = 7024;
constexpr unsigned ApplicationPendingGetMode = 7025;
constexpr unsigned ApplicationPendingGetList = 7026;
constexpr unsigned ApplicationPendingAccept = 7027;
constexpr unsigned ApplicationPendingReject = 7028;
constexpr unsigned RequestPendingSetMode = 7029;
constexpr unsigned RequestPendingGetMode = 7030;
constexpr unsigned RequestPendingGetList = 7031;
constexpr unsigned RequestPendingAccept = 7032;
constexpr unsigned RequestPendingReject = 7033;

} // namespace QzenGdsIds
