// The browse import over a client session: Browse with all references of each node, Read of the
// attributes of a batch, and the session's namespace table, with the recovery rules for servers
// that refuse large requests.
#ifndef UANODESET_NODESETBROWSEIMPORT_H
#define UANODESET_NODESETBROWSEIMPORT_H

#include <uaclient/uaclientsettings.h>

#include "uanodeset/uanodesetbrowseimport.h"

namespace UaClientSdk
{
class UaSession;

class NodesetBrowseImport : public UaBase::AbstractNodesetBrowseImport
{
public:
    explicit NodesetBrowseImport(UaSession* session);
    ~NodesetBrowseImport() override;

    void setBrowseTimeout(OpcUa_UInt32 milliseconds);
    void setReadTimeout(OpcUa_UInt32 milliseconds);
    void setMaxReferencesToReturn(OpcUa_UInt32 count);
    OpcUa_UInt32 maxReferencesToReturn() const { return m_maxReferencesToReturn; }

protected:
    bool browseNodes(const UaNodeIdArray& nodes, UaBrowseResults& results) override;
    bool readNodeAttributes(UaBase::BaseNode** nodes, UaDataValues& values) override;
    UaStringArray namespaceArray() override;

private:
    bool followContinuationPoints(UaBrowseResults& results);
    bool browseRefused(const UaNodeIdArray& nodes, const OpcUa_ViewDescription& view, OpcUa_UInt32 maxReferences,
                       UaBrowseResults& results);
    // Records a failed service call in m_lastStatus/m_errorText and the trace;
    // `node`, if given, fills the second placeholder of `pattern`.
    void failCall(UaStatus status, const char* pattern, const char* next, const UaString* node = nullptr);
    // The ReadValueIds of one node appended at `position`.
    static void appendReadValueIds(const UaBase::BaseNode* node, UaReadValueIds& ids, OpcUa_UInt32& position);

    UaSession* m_session;
    ServiceSettings m_browseSettings;
    OpcUa_UInt32 m_readTimeout;
    OpcUa_UInt32 m_maxReferencesToReturn;
    UaStringArray m_namespaces;
    bool m_haveNamespaces;
};

} // namespace UaClientSdk

#endif
