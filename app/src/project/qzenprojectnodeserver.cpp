#include "qzenprojectnodeserver.h"

#include "qzentypecache.h"

#include <uaclient/uasession.h>

namespace {
std::atomic<unsigned int> g_nextProjectServerId{0};
}

QzenProjectNodeServer::QzenProjectNodeServer(const QzenDiscoverySetting& setting)
    : QzenProjectNode(setting.displayName)
    , m_setting(setting)
    , m_projectServerId(g_nextProjectServerId++)
{
    m_session = new UaClientSdk::UaSession();
    m_typeCache = new QzenTypeCache(int(m_projectServerId));
}

QzenProjectNodeServer::~QzenProjectNodeServer()
{
    delete m_typeCache;
    delete m_session;
}

QIcon QzenProjectNodeServer::icon() const { return QIcon(); }
int QzenProjectNodeServer::nodeType() const { return ServerNode; }
void QzenProjectNodeServer::connectServer(bool) {}
bool QzenProjectNodeServer::disconnectServer() { return false; }
bool QzenProjectNodeServer::changeUser(QzenDiscoverySetting&) { return false; }
void QzenProjectNodeServer::changeClientCertificate(int) {}
void QzenProjectNodeServer::setDiscoverySetting(const QzenDiscoverySetting&) {}
void QzenProjectNodeServer::registerModelChangeEvents() {}
void QzenProjectNodeServer::unregisterModelChangeEvents() {}
QStringList QzenProjectNodeServer::namespaceTable() const { return QStringList(); }
bool QzenProjectNodeServer::hasModelChangeSubscription() const { return false; }
bool QzenProjectNodeServer::isSubtypeOf(const UaNodeId&, const UaNodeId&) { return false; }
QString QzenProjectNodeServer::nodeDisplayName(const UaNodeId&, bool) { return QString(); }
UaNodeId QzenProjectNodeServer::nodeTypeDefinition(const UaNodeId&) { return UaNodeId(); }
void QzenProjectNodeServer::nodeAttributes(const UaNodeId&, UaNodeId*, OpcUa_Int32*, UaUInt32Array*, QString*,
    UaLocalizedText*, OpcUa_UInt32*, OpcUa_UInt32*)
{
}
void QzenProjectNodeServer::preloadNodeInfos(const QList<UaNodeId>&) {}
bool QzenProjectNodeServer::hasNodeIcon(const UaNodeId&) { return false; }
QPixmap QzenProjectNodeServer::nodeIcon(const UaNodeId&) { return QPixmap(); }
void QzenProjectNodeServer::addReferenceInfo(const _OpcUa_ReferenceDescription&) {}
int QzenProjectNodeServer::namespaceIndex(const QString&) const { return -1; }
QString QzenProjectNodeServer::namespaceUri(int) const { return QString(); }
void QzenProjectNodeServer::connectionStatusChanged(OpcUa_UInt32, UaClientSdk::UaClient::ServerStatus) {}
bool QzenProjectNodeServer::connectError(OpcUa_UInt32, UaClientSdk::UaClient::ConnectServiceType, const UaStatus&, bool)
{
    return false;
}
bool QzenProjectNodeServer::confirmServerCertificateChange(OpcUa_UInt32, UaClientSdk::SessionSecurityInfo&) { return false; }
bool QzenProjectNodeServer::confirmServerCertificate(OpcUa_UInt32, const UaByteString&, bool) { return false; }
bool QzenProjectNodeServer::sslCertificateValidationFailed(OpcUa_UInt32, const UaStatusCode&, const UaByteString&)
{
    return false;
}
void QzenProjectNodeServer::subscriptionStatusChanged(OpcUa_UInt32, const UaStatus&) {}
void QzenProjectNodeServer::dataChange(OpcUa_UInt32, const UaMonitoredItemNotifications&, const UaDiagnosticInfos&) {}
void QzenProjectNodeServer::newEvents(OpcUa_UInt32, UaEventFieldLists&) {}
int QzenProjectNodeServer::getDefinitionKind(const UaNodeId& id) { return m_session->getDefinitionKind(id); }
UaEnumDefinition QzenProjectNodeServer::getEnumDefinition(const UaNodeId& id) { return m_session->getEnumDefinition(id); }
UaOptionSetDefinition QzenProjectNodeServer::getOptionSetDefinition(const UaNodeId& id)
{
    return m_session->getOptionSetDefinition(id);
}
UaStructureDefinition QzenProjectNodeServer::getStructureDefinition(const UaNodeId& id)
{
    return m_session->getStructureDefinition(id);
}
int QzenProjectNodeServer::builtInType(const UaNodeId&) { return 0; }
UaNodeId QzenProjectNodeServer::selectDataType(const UaNodeId&) { return UaNodeId(); }
UaStatus QzenProjectNodeServer::queryEndpoints() { return UaStatus(); }
int QzenProjectNodeServer::privateKeyPasswordCallback(char*, int, int, void*) { return 0; }
void QzenProjectNodeServer::sltConnectionStatusChanged(OpcUa_UInt32, UaClientSdk::UaClient::ServerStatus) {}
void QzenProjectNodeServer::sltConnectError(OpcUa_UInt32, UaClientSdk::UaClient::ConnectServiceType, const UaStatus&,
    bool, bool*)
{
}
void QzenProjectNodeServer::sltSSLCertificateValidationFailed(OpcUa_UInt32, const UaStatusCode&, const UaByteString&,
    bool*)
{
}
void QzenProjectNodeServer::sltNewServerCertificate(OpcUa_UInt32, const UaPkiCertificate&, bool, bool*) {}
void QzenProjectNodeServer::sltRetryConnect() {}
void QzenProjectNodeServer::sltConnectServerContinue() {}

QzenServerCertificateCheck* QzenServerCertificateCheck::instance() { return nullptr; }
void QzenServerCertificateCheck::install(QzenServerCertificateCheck*) {}
