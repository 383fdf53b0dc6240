#include "qzentypecache.h"

#include <uabase/uaarraytemplates.h>
#include <uabase/ualocalizedtext.h>
#include <uabase/uanodeid.h>

QzenTypeCache::QzenTypeCache(int projectServerId)
    : m_projectServerId(projectServerId)
{
}

QzenTypeCache::~QzenTypeCache() = default;

void QzenTypeCache::clear() {}
void QzenTypeCache::addReferenceInfo(const _OpcUa_ReferenceDescription&) {}
void QzenTypeCache::preloadNodeInfos(const QList<UaNodeId>&) {}
QString QzenTypeCache::displayName(const UaNodeId&, bool) { return QString(); }
UaNodeId QzenTypeCache::typeDefinition(const UaNodeId&) { return UaNodeId(); }
OpcUa_UInt32 QzenTypeCache::nodeClass(const UaNodeId&) { return 0; }
void QzenTypeCache::nodeAttributes(const UaNodeId&, UaNodeId*, OpcUa_Int32*, UaUInt32Array*, QString*,
    UaLocalizedText*, OpcUa_UInt32*, OpcUa_UInt32*)
{
}
UaNodeId QzenTypeCache::superType(const UaNodeId&) { return UaNodeId(); }
bool QzenTypeCache::hasIcon(const UaNodeId&) { return false; }
QPixmap QzenTypeCache::iconPixmap(const UaNodeId&) { return QPixmap(); }
