// Helpers of the codec tests: a context over the standard types, encode/decode runners, value makers.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <opcua.h>
#include <opcua_types.h>

namespace codectest {

using Bytes = std::vector<OpcUa_Byte>;

std::string toHex(const Bytes& bytes);
Bytes fromHex(const std::string& hex);

// A message context with its own namespace table and every standard type.
class Coder
{
public:
    explicit Coder(std::vector<std::string> namespaces = {"http://opcfoundation.org/UA/", "urn:kestrova:test", "urn:example:ns"});
    ~Coder();
    Coder(const Coder&) = delete;
    Coder& operator=(const Coder&) = delete;

    OpcUa_MessageContext& context() { return m_context; }
    OpcUa_EncodeableTypeTable* types() { return &m_types; }

    // Runs fn on a fresh open encoder; the bytes written go to out.
    OpcUa_StatusCode encode(Bytes& out, const std::function<OpcUa_StatusCode(OpcUa_Encoder*)>& fn);
    // Runs fn on a fresh decoder opened on the bytes; *consumed receives the read position.
    OpcUa_StatusCode decode(const Bytes& in, const std::function<OpcUa_StatusCode(OpcUa_Decoder*)>& fn,
                            OpcUa_UInt32* consumed = nullptr);

private:
    OpcUa_StringTable m_namespaces;
    OpcUa_EncodeableTypeTable m_types;
    OpcUa_MessageContext m_context;
};

// Value makers; the results own their memory (clear them as usual).
OpcUa_String str(const char* text);          // null text gives a null string
OpcUa_ByteString bytes(std::initializer_list<int> values);
OpcUa_NodeId numericId(OpcUa_UInt16 ns, OpcUa_UInt32 id);
OpcUa_NodeId stringId(OpcUa_UInt16 ns, const char* text);
OpcUa_NodeId guidId(OpcUa_UInt16 ns, const OpcUa_Guid& guid);
OpcUa_NodeId opaqueId(OpcUa_UInt16 ns, std::initializer_list<int> values);
OpcUa_ExpandedNodeId expandedId(const OpcUa_NodeId& id, const char* uri, OpcUa_UInt32 serverIndex);
OpcUa_QualifiedName qname(OpcUa_UInt16 ns, const char* name);
OpcUa_LocalizedText ltext(const char* locale, const char* text);
OpcUa_DateTime dateTime(int year, int month, int day, int hour, int minute, int second, int millisecond);
OpcUa_Guid guid(const char* text);

// Variants
OpcUa_Variant scalar(OpcUa_Byte type, const void* value, size_t size);
template <typename T>
OpcUa_Variant scalarOf(OpcUa_Byte type, const T& value) { return scalar(type, &value, sizeof(T)); }
// Takes over count elements (moved bytewise into a fresh block).
OpcUa_Variant array(OpcUa_Byte type, const void* elements, OpcUa_Int32 count, size_t elementSize);
template <typename T>
OpcUa_Variant arrayOf(OpcUa_Byte type, const std::vector<T>& values) { return array(type, values.data(), (OpcUa_Int32)values.size(), sizeof(T)); }
OpcUa_Variant matrix(OpcUa_Variant arrayVariant, std::vector<OpcUa_Int32> dimensions);

} // namespace codectest
