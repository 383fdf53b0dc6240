// Rows of the server diagnostics trees: value texts, failure marks, the record row builders and
// the small rules of the diagnostic subscription. Everything here runs on the GUI thread and
// makes no service call.
#pragma once

#include <app/qzenconnectionstatus.h>

#include <opcua_builtintypes.h>

#include <QList>
#include <QString>

class QTreeWidgetItem;
class UaApplicationDescription;
class UaByteString;
class UaDataValue;
class UaEndpointDescription;
class UaEndpointTypeValue;
class UaIdentityMappingRuleTypeValue;

namespace qzendiagnostic {

// Writes one value into column 1 of the row (and child rows for arrays and records). A good value
// clears an earlier failure mark of the row.
void showValue(QTreeWidgetItem* row, const OpcUa_Variant& value);
// showValue for a Good status, else the "Node could not be read" mark.
void showDataValue(QTreeWidgetItem* row, const UaDataValue& value);

// Failure marks on column 1: "N/A" (only when the row shows nothing yet for a failed subscribe),
// dark orange, and the reason as tool tip.
void markMissing(QTreeWidgetItem* row);
void markNotSubscribed(QTreeWidgetItem* row, OpcUa_StatusCode code);
void markUnreadable(QTreeWidgetItem* row, OpcUa_StatusCode code);
bool isMarked(const QTreeWidgetItem* row);

// Replaces a trailing "[n]" of column 0 by "[count]", or appends it.
void setSizeSuffix(QTreeWidgetItem* row, int count);

// Record row builders; each returns new unparented rows. With `compareWith`, fields of the
// description that differ from it are marked (DiscoveryUrls: the row and all its children).
QList<QTreeWidgetItem*> applicationDescriptionItems(const UaApplicationDescription& description,
                                                    const UaApplicationDescription* compareWith = nullptr);
// An endpoint; its server description is compared with the FindServers record.
QList<QTreeWidgetItem*> endpointDescriptionItems(const UaEndpointDescription& endpoint,
                                                 const UaApplicationDescription& record);
// The single DER certificates of a chain, in order; empty when it cannot be split.
QList<UaByteString> splitCertificateChain(const UaByteString& certificates);
// The "ServerCertificate" row (bytes in the user role of column 0); a chain of more than one
// certificate gets one "ChainCertificate[i]" child per certificate, each with its own bytes and
// its Subject, Issuer, ValidFrom, ValidTo and (SHA-1) Thumbprint rows.
QTreeWidgetItem* serverCertificateItem(const UaByteString& certificate);
QList<QTreeWidgetItem*> certificateDetailItems(const UaByteString& der);
// The text of an endpoint row in the discovery list: policy, mode and transport.
QString endpointRowText(const UaEndpointDescription& endpoint);
// The resource path of an endpoint row's icon by policy URI and mode; empty for none.
QString endpointIconPath(const QString& securityPolicyUri, int securityMode);
QList<QTreeWidgetItem*> endpointTypeItems(const UaEndpointTypeValue& endpoint);
QList<QTreeWidgetItem*> identityMappingRuleItems(const UaIdentityMappingRuleTypeValue& rule);

// Subscription counts of the diagnostic subscription for a publishing interval in ms.
quint32 lifetimeCount(qint32 sessionTimeoutMs, double publishingInterval);
quint32 keepAliveCount(quint32 publishTimeoutMs, double publishingInterval);

// What a session status does to the document showing that server.
enum class StatusAction { Keep, Reset, Rebuild };
StatusAction statusAction(QzenConnectionStatus status);

} // namespace qzendiagnostic
