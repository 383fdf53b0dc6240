// Helpers shared by the UaVariant sources; not part of the library's interface.
#ifndef UABASE_UAVARIANT_P_H
#define UABASE_UAVARIANT_P_H

#include <string.h>

#include <opcua_builtintypes.h>
#include <opcua_string.h>

class UaString;

namespace UaVariantDetail
{
const OpcUa_StatusCode Good = 0x00000000u;
const OpcUa_StatusCode BadOutOfMemory = 0x80030000u;
const OpcUa_StatusCode BadOutOfRange = 0x803C0000u;
const OpcUa_StatusCode BadTypeMismatch = 0x80740000u;
const OpcUa_StatusCode BadInvalidArgument = 0x80AB0000u;

inline bool isGood(OpcUa_StatusCode status) { return (status & 0xC0000000u) == 0; }

// Types whose array elements are plain bytes (no owned memory).
inline bool isPlainElementType(OpcUa_Byte type)
{
    return (type >= OpcUaType_Boolean && type <= OpcUaType_Double) || type == OpcUaType_DateTime ||
           type == OpcUaType_Guid || type == OpcUaType_StatusCode;
}

// Types whose scalar is a pointer to one allocated structure.
inline bool isPointerScalarType(OpcUa_Byte type)
{
    return type == OpcUaType_Guid || type == OpcUaType_NodeId || type == OpcUaType_ExpandedNodeId ||
           type == OpcUaType_QualifiedName || type == OpcUaType_LocalizedText ||
           type == OpcUaType_ExtensionObject || type == OpcUaType_DataValue || type == OpcUaType_DiagnosticInfo;
}

// Text bytes of a stack string; never null.
inline const char* rawText(const OpcUa_String& s)
{
    const char* text = OpcUa_String_GetRawString(&s);
    return text ? text : "";
}
inline OpcUa_UInt32 textSize(const OpcUa_String& s) { return OpcUa_String_StrSize(&s); }

// Equal byte size and bytes; a null and an empty string are equal.
inline bool stringEqual(const OpcUa_String& a, const OpcUa_String& b)
{
    const OpcUa_UInt32 size = textSize(a);
    return size == textSize(b) && (size == 0 || memcmp(rawText(a), rawText(b), size) == 0);
}

// A scalar variant that reads element `index` of an element buffer in place: inline types are
// copied bit for bit, pointer types point at the element, Variant elements are the element
// itself. The view owns nothing and must never be cleared.
inline void elementView(OpcUa_Byte type, const OpcUa_Void* elements, OpcUa_Int32 index, OpcUa_UInt32 elementSize,
                        OpcUa_Variant& view)
{
    const char* element = static_cast<const char*>(elements) + static_cast<size_t>(index) * elementSize;
    if (type > OpcUaType_DiagnosticInfo)
    {
        memset(&view, 0, sizeof(view));
        return;
    }
    if (type == OpcUaType_Variant)
    {
        memcpy(&view, element, sizeof(OpcUa_Variant));
        return;
    }
    memset(&view, 0, sizeof(view));
    view.Datatype = type;
    if (isPointerScalarType(type))
    {
        // All pointer members of the union share one address.
        view.Value.Guid = reinterpret_cast<OpcUa_Guid*>(const_cast<char*>(element));
    }
    else
    {
        memcpy(&view.Value, element, elementSize);
    }
}

// The display text of a variant (UaVariant::displayText) without wrapping it first.
UaString displayText(const OpcUa_Variant& v);

} // namespace UaVariantDetail

#endif
