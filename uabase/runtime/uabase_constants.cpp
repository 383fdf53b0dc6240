// Process-wide constants.
#include <uabase/uabase_constants.h>

namespace
{
// The position in this table is the key: opcBinaryTypeName uses its argument as the index, so an
// entry may only move together with its enumerator. Index 0 gives "Boolean".
const char* const s_opcBinaryTypeNames[UaBaseConstants::OpcBinaryTypeNameCount] = {
    "Boolean",        "Byte",           "ByteString",    "CharArray",     "Double",     "DateTime",      "Guid",
    "Float",          "Int16",          "Int32",         "Int64",         "SByte",      "String",        "UInt16",
    "UInt32",         "UInt64",         "ExtensionObject", "ExpandedNodeId", "DiagnosticInfo", "DataValue", "LocalizedText",
    "NodeId",         "QualifiedName",  "StatusCode",    "XmlElement",    "Variant",    "Union",         "OptionSet"};

struct OpcBinaryTypeNames
{
    UaUtf16String names[UaBaseConstants::OpcBinaryTypeNameCount];
    OpcBinaryTypeNames()
    {
        for (int i = 0; i < UaBaseConstants::OpcBinaryTypeNameCount; ++i)
            names[i] = UaUtf16String(s_opcBinaryTypeNames[i]);
    }
};
} // namespace

const UaUtf16String& UaBaseConstants::opcBinaryTypeName(OpcBinaryTypeName name)
{
    // Built on the first call and kept until the process ends, so the returned reference stays
    // usable by callers.
    static const OpcBinaryTypeNames s_names;
    // Checked at both ends before indexing; a value outside the table gives a reference to one
    // shared default-constructed text.
    if (name < 0 || name >= OpcBinaryTypeNameCount)
    {
        static const UaUtf16String s_none;
        return s_none;
    }
    return s_names.names[name];
}

const UaString& UaBaseConstants::standardNamespaceUri()
{
    static const UaString s_uri("http://opcfoundation.org/UA/");
    return s_uri;
}
