// Helpers shared by the nodeset tests: trace capture and small node sets built by hand.
#ifndef NODESET_TEST_UTIL_H
#define NODESET_TEST_UTIL_H

#include <mutex>
#include <string>
#include <vector>

#include <uabase/uatrace.h>
#include <uabase/uatracehook.h>

#include "uanodeset/uanodeset.h"

namespace nodesettest {

// Collects the trace lines of levels 1 to 3 while it lives.
class TraceCapture : public UaTraceHook
{
public:
    TraceCapture() { UaTraceLog::setTraceHook(this); }
    ~TraceCapture() override { UaTraceLog::setTraceHook(nullptr); }
    void traceOutput(int level, const char* text, unsigned int) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::to_string(level) + " " + text);
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& part)
    {
        for (const std::string& line : lines())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

inline UaNodeId ns0(OpcUa_UInt32 id) { return UaNodeId(id, 0); }

// Adds a node with a browse name in its own namespace.
inline UaBase::BaseNode* addNode(UaBase::Nodeset& set, const UaNodeId& id, OpcUa_UInt32 nodeClass, const char* name)
{
    UaBase::BaseNode* node = set.newNode(id, nodeClass);
    node->setBrowseName(UaQualifiedName(UaString(name), id.nsIndex()));
    return node;
}

// A reference in both directions.
inline void link(UaBase::Nodeset& set, const UaNodeId& source, OpcUa_UInt32 type, const UaNodeId& target)
{
    set.findNode(source)->addReference(ns0(type), true, target);
    if (set.findNode(target)) set.findNode(target)->addReference(ns0(type), false, source);
}

inline UaStringArray uris(const std::vector<const char*>& list)
{
    UaStringArray a;
    a.allocate((OpcUa_UInt32)list.size());
    for (size_t i = 0; i < list.size(); ++i) UaString(list[i]).copyOut(&a[(OpcUa_UInt32)i]);
    return a;
}

} // namespace nodesettest

#endif
