// The service calls the GDS view makes on its worker: browse with continuation points,
// single-name path translation, value reads and method calls, each with the view's call time-out.
#pragma once

#include <uabase/uanodeid.h>
#include <uabase/uastatuscode.h>
#include <uabase/uavariant.h>
#include <uaclient/uaclientsettings.h>

#include <QList>
#include <QString>
#include <QVector>

namespace UaClientSdk {
class UaSession;
}

namespace QzenGdsCalls {

struct Reference {
    UaNodeId nodeId;
    UaNodeId typeDefinition;
    QString displayName;
    QString browseName;
    int browseNamespace = 0;
};

UaClientSdk::ServiceSettings settingsWith(quint32 timeout);
QString statusText(const UaStatus& status);
// The namespace index of the URI on the session's server; -1 without it.
int namespaceIndex(UaClientSdk::UaSession* session, const char* uri);
// Forward references of the type (subtypes included) of every node class, BrowseNext pages up to
// the application's cap.
UaStatus browse(UaClientSdk::UaSession* session, quint32 timeout, const UaNodeId& start, const UaNodeId& referenceType,
    QVector<Reference>* references);
// One single-element path per name (hierarchical references); a null NodeId for a path without
// exactly one target. Empty when the call fails or no path resolves.
UaStatus translate(UaClientSdk::UaSession* session, quint32 timeout, const UaNodeId& start,
    const QList<QPair<QString, int>>& names, QVector<UaNodeId>* nodes);
// One value per node of the attribute; status per value in `statuses`.
UaStatus read(UaClientSdk::UaSession* session, quint32 timeout, const QVector<UaNodeId>& nodes, OpcUa_UInt32 attribute,
    QVector<UaVariant>* values, QVector<UaStatus>* statuses);
UaStatus call(UaClientSdk::UaSession* session, quint32 timeout, const UaNodeId& object, const UaNodeId& method,
    const QVector<UaVariant>& inputs, QVector<UaVariant>* outputs);
// The name of a standard certificate type, else the NodeId's text.
QString certificateTypeName(const UaNodeId& type);
// A Double in the shortest text that reads back to it; empty for another value.
QString doubleText(const UaVariant& value, bool* isDouble = nullptr);

} // namespace QzenGdsCalls
