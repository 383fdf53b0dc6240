// Process-wide constants of the base library and the type system.
#ifndef UABASE_UABASE_CONSTANTS_H
#define UABASE_UABASE_CONSTANTS_H

#include <uabase/uastring.h>
#include <uabase/uautf16string.h>

class UaBaseConstants
{
public:
    // The names of the OPC binary schema's types, in this order: Boolean, Byte, ByteString,
    // CharArray, Double, DateTime, Guid, Float, Int16, Int32, Int64, SByte, String, UInt16, UInt32,
    // UInt64, ExtensionObject, ExpandedNodeId, DiagnosticInfo, DataValue, LocalizedText, NodeId,
    // QualifiedName, StatusCode, XmlElement, Variant, Union, OptionSet.
    enum OpcBinaryTypeName
    {
        OpcBinary_Boolean,
        OpcBinary_Byte,
        OpcBinary_ByteString,
        OpcBinary_CharArray,
        OpcBinary_Double,
        OpcBinary_DateTime,
        OpcBinary_Guid,
        OpcBinary_Float,
        OpcBinary_Int16,
        OpcBinary_Int32,
        OpcBinary_Int64,
        OpcBinary_SByte,
        OpcBinary_String,
        OpcBinary_UInt16,
        OpcBinary_UInt32,
        OpcBinary_UInt64,
        OpcBinary_ExtensionObject,
        OpcBinary_ExpandedNodeId,
        OpcBinary_DiagnosticInfo,
        OpcBinary_DataValue,
        OpcBinary_LocalizedText,
        OpcBinary_NodeId,
        OpcBinary_QualifiedName,
        OpcBinary_StatusCode,
        OpcBinary_XmlElement,
        OpcBinary_Variant,
        OpcBinary_Union,
        OpcBinary_OptionSet,
        OpcBinaryTypeNameCount
    };
    // Built once, on first use, and never changed; safe from any thread.
    static const UaUtf16String& opcBinaryTypeName(OpcBinaryTypeName name);

    // The namespace URI of namespace 0.
    static const UaString& standardNamespaceUri();
};

#endif
