/*
 * Turns a loaded node set into a UANodeSet XML document, for one namespace or for the whole set.
 * exportImpl drives the work: it loads the type definitions, settles which index each referenced
 * namespace gets in the file, writes the head, then the nodes, and last adds the aliases those
 * nodes used to the head. The namespace map, type dictionary and alias tables are members that
 * early steps fill and later steps read, so the order matters. Values pass through writeValue,
 * writeScalar and writeExtensionObject, which call each other for nested data and share one
 * XmlOutput. Text that may have to be withdrawn is built in a swapped-out buffer first.
 */
#include "uanodeset/uanodesetxmlexport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include <uabase/uaexpandednodeid.h>
#include <uabase/uaextensionobject.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uagenericoptionsetvalue.h>
#include <uabase/uagenericstructurevalue.h>
#include <uabase/uagenericunionvalue.h>
#include <uabase/uaguid.h>
#include <uabase/uastandarddictionary.h>
#include <uabase/uatrace.h>
#include <uabase/uanumbertext.h>

#include "opcua_file.h"
#include "opcua_types.h"

namespace UaBase
{
namespace
{
const char* const TypesNamespace = "http://opcfoundation.org/UA/2008/02/Types.xsd";
const char* const NodeSetNamespace = "http://opcfoundation.org/UA/2011/03/UANodeSet.xsd";

// Most dimensions written as zeros for an array whose lengths are unknown.
constexpr OpcUa_Int32 MaxListedDimensions = 64;

// All three parts are compared because a string identifier, or the same number in another
// namespace, is a different node.
bool isNs0(const UaNodeId& id, OpcUa_UInt32 numeric)
{
    return id.nsIndex() == 0 && id.identifierKind() == OpcUa_IdentifierType_Numeric && id.numericIdentifier() == numeric;
}

// The array position is the built-in type id, so the order is fixed: 6 gives "Int32", 12 gives
// "String". The names become element names such as uax:Int32 and uax:ListOfInt32. Ids above 25
// would read past the table, hence the bound.
const char* builtInName(OpcUa_Byte type)
{
    static const char* const names[] = {"Null", "Boolean", "SByte", "Byte", "Int16", "UInt16", "Int32", "UInt32",
                                        "Int64", "UInt64", "Float", "Double", "String", "DateTime", "Guid",
                                        "ByteString", "XmlElement", "NodeId", "ExpandedNodeId", "StatusCode",
                                        "QualifiedName", "LocalizedText", "ExtensionObject", "DataValue",
                                        "Variant", "DiagnosticInfo"};
    return type <= 25 ? names[type] : "Unknown";
}

// Numbers are written and read back with "." as decimal point whatever locale the process runs in
// (an application takes its locale from the environment): the C locale for the scope's life.
class CNumericScope
{
public:
    // uselocale changes the calling thread alone, so other threads keep their locale while a scope
    // is open. The previous locale is stored and put back in the destructor, which also makes
    // nested scopes unwind correctly. Copying is deleted because a copy would restore the locale a
    // second time.
    CNumericScope() : m_previous(uselocale(cLocale())) {}
    ~CNumericScope() { uselocale(m_previous); }
    CNumericScope(const CNumericScope&) = delete;
    CNumericScope& operator=(const CNumericScope&) = delete;

private:
    static locale_t cLocale()
    {
        // Created once and shared by every scope, since the object is only read after that. It
        // lives as long as the process, so no scope frees it.
        static const locale_t locale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
        return locale;
    }
    locale_t m_previous;
};

// Three bytes become four characters of six bits each; a remainder of one or two bytes is padded
// with '='. The single byte 0x01 gives v = 0x010000, so the indexes are 0 and 16 and the text is
// "AQ==". Null data or a length of zero or less gives an empty string.
std::string base64(const OpcUa_Byte* data, OpcUa_Int32 length)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    if (!data || length <= 0) return out;
    // Rounds up to whole groups of three before multiplying by four: 4 bytes need (4 + 2) / 3 * 4
    // = 8 characters. The cast comes first so that a length near the Int32 limit doesn't overflow.
    out.reserve(((size_t)length + 2) / 3 * 4);
    OpcUa_Int32 i = 0;
    for (; i + 2 < length; i += 3)
    {
        unsigned v = (unsigned)data[i] << 16 | (unsigned)data[i + 1] << 8 | data[i + 2];
        out += table[v >> 18]; out += table[(v >> 12) & 63]; out += table[(v >> 6) & 63]; out += table[v & 63];
    }
    if (i < length)
    {
        // With two bytes left the third character still carries data and one '=' follows; with one
        // byte left both places are padding.
        unsigned v = (unsigned)data[i] << 16 | (i + 1 < length ? (unsigned)data[i + 1] << 8 : 0);
        out += table[v >> 18]; out += table[(v >> 12) & 63];
        out += i + 1 < length ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// The length is taken from uLength, so the text may hold zero bytes and need not be terminated. A
// null string and an empty one both come out as an empty std::string; callers that must tell them
// apart test strContent themselves.
std::string stringOf(const OpcUa_String& s)
{
    return s.strContent ? std::string(s.strContent, s.uLength) : std::string();
}

// xs:dateTime of a DateTime: 100 ns ticks since 1601 in UTC with every fractional digit kept.
// Values past 9999-12-31T23:59:59.9999999Z (the largest four-digit year) are clamped to it, values
// before 1601 to 1601-01-01.
std::string dateTimeText(OpcUa_Int64 ticks)
{
    const OpcUa_Int64 max = 3155378975999999999LL - 504911232000000000LL; // 9999-12-31T23:59:59.9999999 from 1601
    // Clamping first keeps the arithmetic below on non-negative numbers, where integer division
    // and remainder behave as the calendar formulas need, and keeps the year at four digits.
    if (ticks < 0) ticks = 0;
    if (ticks > max) ticks = max;
    const OpcUa_Int64 perDay = 864000000000LL;
    OpcUa_Int64 days = ticks / perDay;
    OpcUa_Int64 rest = ticks % perDay;
    // Days since 1601-01-01 to a civil date (proleptic Gregorian, 400-year cycles from 1601).
    days += 584694; // days from 0000-03-01 to 1601-01-01
    // Years are counted from 1 March, so a leap day falls at the end of a year. Tick 0 gives days
    // = 584694, era = 4 and doe = 306, so yoe = 0, doy = 306 and mp = 10. From these follow day
    // 306 - 306 + 1 = 1, month 10 - 9 = 1 and year 0 + 1600 + 1 = 1601; the last 1 is added
    // because January and February belong to the March year before.
    const OpcUa_Int64 era = days / 146097;
    const OpcUa_Int64 doe = days - era * 146097;
    const OpcUa_Int64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const OpcUa_Int64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const OpcUa_Int64 mp = (5 * doy + 2) / 153;
    const int day = (int)(doy - (153 * mp + 2) / 5 + 1);
    const int month = (int)(mp < 10 ? mp + 3 : mp - 9);
    const int year = (int)(yoe + era * 400 + (month <= 2 ? 1 : 0));
    const int hour = (int)(rest / 36000000000LL);
    rest %= 36000000000LL;
    const int minute = (int)(rest / 600000000LL);
    rest %= 600000000LL;
    const int second = (int)(rest / 10000000LL);
    int fraction = (int)(rest % 10000000LL);
    char buf[48];
    int n = std::snprintf(buf, sizeof(buf), "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
    if (fraction != 0)
    {
        // Trailing zeros are cut while digits keeps the width, so the leading zeros survive. 5 ms
        // is a fraction of 50000: four divisions leave 5 with digits = 3, which prints ".005". The
        // loop ends because the fraction is not zero here.
        int digits = 7;
        while (fraction % 10 == 0)
        {
            fraction /= 10;
            --digits;
        }
        n += std::snprintf(buf + n, sizeof(buf) - (size_t)n, ".%0*d", digits, fraction);
    }
    std::snprintf(buf + n, sizeof(buf) - (size_t)n, "Z");
    return buf;
}

std::string dateTimeText(const OpcUa_DateTime& value)
{
    return dateTimeText(UaDateTime(value).asInt64());
}

// Whether the text can be an element name without a prefix (an XML NCName). Characters beyond
// ASCII are accepted as the letters they mostly are; the ASCII ones are checked.
bool isElementName(const std::string& name)
{
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size(); ++i)
    {
        const unsigned char c = (unsigned char)name[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
        const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
        // Digits, '-' and '.' may follow but not lead: "v2.1" passes and "2nd" does not. A space,
        // a colon or any other ASCII sign fails at every position.
        if (!letter && (i == 0 || !other)) return false;
    }
    // Names starting with "xml" in any case are reserved.
    return !(name.size() >= 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' && (name[2] | 0x20) == 'l');
}
} // namespace

// A streaming, indented XML writer: element names and attribute values are written as given,
// texts are escaped, and bytes that are not UTF-8 become U+FFFD.
class XmlOutput
{
public:
    // Callers swap this string out to build text apart from the document and swap it back later.
    // The open-element stacks are not part of the swap, so depth and indentation go on as if
    // nothing had happened.
    std::string buffer;
    // characters written as U+FFFD since the last reset
    OpcUa_UInt32 replaced = 0;

    // The parent's start tag must be finished before the child begins. newline runs before the
    // name is pushed, so the element is indented by the number of its ancestors: two open elements
    // give four spaces. The new tag stays open until text, a child or end closes it.
    void start(const std::string& name)
    {
        closeStartTag();
        newline();
        buffer += '<';
        buffer += name;
        m_names.push_back(name);
        m_startOpen = true;
        m_hasChildren.push_back(false);
        // The parent is told that it has a child, so that its end tag later goes on a line of its
        // own.
        if (m_hasChildren.size() > 1) m_hasChildren[m_hasChildren.size() - 2] = true;
    }
    // Valid only straight after start, while the tag is still open. Once text or a child has been
    // written, the attribute would land in the element's content.
    void attribute(const char* name, const std::string& value)
    {
        buffer += ' ';
        buffer += name;
        buffer += "=\"";
        escape(value, true);
        buffer += '"';
    }
    void text(const std::string& value)
    {
        // Closing the tag even for an empty text means element("x", "") gives <x></x>, whereas
        // start followed at once by end gives <x/>.
        closeStartTag();
        escape(value, false);
        m_hasText = true;
    }
    void end()
    {
        if (m_names.empty()) return;
        const std::string name = m_names.back();
        m_names.pop_back();
        // The entry is read and popped before anything is written, so a newline below indents by
        // the remaining depth and the end tag lines up with its start tag.
        const bool children = m_hasChildren.back();
        m_hasChildren.pop_back();
        if (m_startOpen)
        {
            buffer += "/>";
            m_startOpen = false;
        }
        else
        {
            // An element with text gets no line break before its end tag, because added white
            // space would become part of the text.
            if (children && !m_hasText) newline();
            buffer += "</";
            buffer += name;
            buffer += '>';
        }
        m_hasText = false;
    }
    void element(const std::string& name, const std::string& value)
    {
        start(name);
        text(value);
        end();
    }
    size_t depth() const { return m_names.size(); }
    // Completes an open start tag, so that what follows can be written apart and dropped.
    void closeStartTag()
    {
        if (m_startOpen)
        {
            buffer += '>';
            m_startOpen = false;
        }
    }
    // Closes everything opened since the caller noted depth(). Error paths rely on it: a method
    // can leave nested elements open and the code that noted the depth restores the balance with
    // one call.
    void endTo(size_t depth)
    {
        while (m_names.size() > depth) end();
    }
    // Empty, as new: nothing open is left from an export that stopped early.
    void reset()
    {
        buffer.clear();
        replaced = 0;
        m_names.clear();
        m_hasChildren.clear();
        m_startOpen = false;
        m_hasText = false;
    }

private:
    void newline()
    {
        // Each line break is written in front of an element, not behind it, so the document gets
        // no line end by itself; exportImpl adds the final one.
        buffer += '\n';
        buffer.append(m_names.size() * 2, ' ');
    }
    void escape(const std::string& s, bool attribute)
    {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
        const size_t n = s.size();
        for (size_t i = 0; i < n;)
        {
            unsigned char c = p[i];
            if (c < 0x80)
            {
                switch (c)
                {
                case '&': buffer += "&amp;"; break;
                case '<': buffer += "&lt;"; break;
                case '>': buffer += "&gt;"; break;
                case '"': if (attribute) buffer += "&quot;"; else buffer += '"'; break;
                case '\t': case '\n': case '\r':
                    // A reader turns a raw CR into LF (and tabs and line ends in attributes into
                    // spaces): only the reference keeps them.
                    if (attribute || c == '\r') { char e[8]; std::snprintf(e, sizeof(e), "&#%d;", c); buffer += e; }
                    else buffer += (char)c;
                    break;
                default:
                    if (c < 0x20)
                    {
                        buffer += "\xEF\xBF\xBD"; // not allowed in XML 1.0
                        ++replaced;
                    }
                    else buffer += (char)c;
                }
                ++i;
                continue;
            }
            size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
            bool ok = len > 0 && i + len <= n;
            for (size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
            if (ok && len == 3)
            {
                // The two-byte lead range leaves overlong forms to this check: E0 80 AF decodes to
                // 0x2F, below 0x800, and is refused. Surrogates and the values FFFE and FFFF are
                // refused too, since XML 1.0 does not allow them as characters.
                unsigned cp = (c & 0x0Fu) << 12 | (p[i + 1] & 0x3Fu) << 6 | (p[i + 2] & 0x3Fu);
                ok = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF;
            }
            if (ok && len == 4)
            {
                // F0 80 80 80 decodes to 0 and F4 90 80 80 to 0x110000; both have the right shape
                // but lie outside the range that four bytes may express.
                unsigned cp = (c & 0x07u) << 18 | (p[i + 1] & 0x3Fu) << 12 | (p[i + 2] & 0x3Fu) << 6 | (p[i + 3] & 0x3Fu);
                ok = cp >= 0x10000 && cp <= 0x10FFFF;
            }
            if (ok)
            {
                buffer.append(s, i, len);
                i += len;
            }
            else
            {
                // Only one byte is skipped, so text after a damaged sequence is kept: E2 followed
                // by 'A' gives one U+FFFD and then "A". The count is therefore per byte: a text
                // ending in the cut sequence E2 82 adds two.
                buffer += "\xEF\xBF\xBD";
                ++replaced;
                ++i;
            }
        }
    }

    // m_names and m_hasChildren grow and shrink together, one entry per open element. m_startOpen
    // concerns the innermost element only.
    std::vector<std::string> m_names;
    std::vector<bool> m_hasChildren;
    bool m_startOpen = false;
    bool m_hasText = false;
};

// ------------------------------------------------------------------------------ export base

AbstractNodesetExport::AbstractNodesetExport() : m_lastMapSucceeded(true), m_standardLoaded(false), m_sourceNodeset(nullptr) {}

// The source node set is borrowed for the time of loadTypeDictionaries, so there is nothing to
// release for it here.
AbstractNodesetExport::~AbstractNodesetExport() {}

// Gives a namespace the next free position in the file, once. m_namespaceMap leads from position
// to index and m_positions back, with -1 for "none". When namespace 2 is exported and 5 is met
// first, the map becomes {0, 2, 5} and m_positions[5] is 2. Namespace 0 needs no entry, as it has
// position 0 in each map.
void AbstractNodesetExport::addNamespace(OpcUa_UInt16 index)
{
    if (index == 0)
    {
        return;
    }
    if (index >= m_positions.size())
    {
        // An index past the namespace table still gets a slot here; getMappedUris then finds no
        // URI for it and makes the export fail.
        m_positions.resize((size_t)index + 1, -1);
    }
    if (m_positions[index] >= 0)
    {
        return;
    }
    OpcUa_UInt32 length = m_namespaceMap.length();
    m_namespaceMap.setLength(length + 1);
    m_namespaceMap[length] = index;
    m_positions[index] = (OpcUa_Int32)length;
}

// Walks a value and registers the namespaces of the ids and names in it, before any of them is
// written. An index that is missed here has no position later, and writeScalar leaves that NodeId
// or name out. The depth bound stops values nested in one another too deeply.
void AbstractNodesetExport::addValueNamespaces(const OpcUa_Variant& v, int depth)
{
    if (depth > 32) return;
    if (v.ArrayType == OpcUa_VariantArrayType_Scalar)
    {
        switch (v.Datatype)
        {
        case OpcUaType_NodeId: if (v.Value.NodeId) addNamespace(v.Value.NodeId->NamespaceIndex); break;
        case OpcUaType_ExpandedNodeId:
            // An id with a namespace URI is identified by that text and its index is not mapped
            // when written, so only ids without one need a position.
            if (v.Value.ExpandedNodeId && v.Value.ExpandedNodeId->NamespaceUri.uLength == 0)
                addNamespace(v.Value.ExpandedNodeId->NodeId.NamespaceIndex);
            break;
        case OpcUaType_QualifiedName: if (v.Value.QualifiedName) addNamespace(v.Value.QualifiedName->NamespaceIndex); break;
        case OpcUaType_ExtensionObject:
            if (v.Value.ExtensionObject) addExtensionObjectNamespaces(*v.Value.ExtensionObject, depth);
            break;
        case OpcUaType_DataValue: if (v.Value.DataValue) addValueNamespaces(v.Value.DataValue->Value, depth + 1); break;
        default: break;
        }
        return;
    }
    // Matrices are passed over because writeValue writes nothing for them; the null test guards
    // the element access below.
    if (v.ArrayType != OpcUa_VariantArrayType_Array || !v.Value.Array.Value.Array)
    {
        return;
    }
    for (OpcUa_Int32 i = 0; i < v.Value.Array.Length; ++i)
    {
        switch (v.Datatype)
        {
        case OpcUaType_NodeId: addNamespace(v.Value.Array.Value.NodeIdArray[i].NamespaceIndex); break;
        case OpcUaType_ExpandedNodeId:
            if (v.Value.Array.Value.ExpandedNodeIdArray[i].NamespaceUri.uLength == 0)
                addNamespace(v.Value.Array.Value.ExpandedNodeIdArray[i].NodeId.NamespaceIndex);
            break;
        case OpcUaType_QualifiedName: addNamespace(v.Value.Array.Value.QualifiedNameArray[i].NamespaceIndex); break;
        case OpcUaType_ExtensionObject: addExtensionObjectNamespaces(v.Value.Array.Value.ExtensionObjectArray[i], depth); break;
        case OpcUaType_DataValue: addValueNamespaces(v.Value.Array.Value.DataValueArray[i].Value, depth + 1); break;
        case OpcUaType_Variant: addValueNamespaces(v.Value.Array.Value.VariantArray[i], depth + 1); break;
        // All elements of an array have the same type, so a type without ids ends the walk at the
        // first element instead of looping over a long array of numbers.
        default: return;
        }
    }
}

// The namespaces of the NodeIds and names inside a structure the dictionary can open, so that
// the values written inside it keep their namespace.
void AbstractNodesetExport::addExtensionObjectNamespaces(const OpcUa_ExtensionObject& source, int depth)
{
    // The type id counts even when there is no body, because writeExtensionObject writes it as the
    // whole value in that case.
    addNamespace(source.TypeId.NodeId.NamespaceIndex);
    if (source.Encoding == OpcUa_ExtensionObjectEncoding_None || depth >= 32) return;
    UaExtensionObjectValue eo(source);
    // The generic value classes read the encoded bytes, so a decoded object is turned into its
    // binary form first. If that fails, its content can't be examined and only the type's
    // namespace has been added.
    if (eo.encoding() == OpcUa_ExtensionObjectEncoding_EncodeableObject &&
        eo.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary).isNotGood())
    {
        return;
    }
    if (eo.encoding() != OpcUa_ExtensionObjectEncoding_Binary) return;
    const UaNodeId encodingId = eo.encodingTypeId();
    addNamespace(encodingId.nsIndex());
    // This lookup needs the type dictionary, which is why exportImpl calls loadTypeDictionaries
    // before the namespace map is built. A type unknown to it is written as bytes, whose inner
    // indexes are not mapped.
    if (!isStructureType(encodingId)) return;
    const UaStructureDefinition structure = getStructureDefinition(encodingId);
    if (structure.isUnion())
    {
        // A union holds one selected member, so its single variant is walked; a structure has each
        // of its fields walked below.
        UaGenericUnionValue value(eo, structure);
        addValueNamespaces(*(const OpcUa_Variant*)value.getValueAsVariant(), depth + 1);
        return;
    }
    UaGenericStructureValue value;
    if (value.setGenericValue(eo, structure) != 0) return;
    for (int i = 0; i < structure.getChildCount(); ++i)
    {
        addValueNamespaces(*(const OpcUa_Variant*)value.getFieldValue(i), depth + 1);
    }
}

// Decides the namespace order of the file ahead of any node, because NamespaceUris stands at the
// top. Position 0 is the standard namespace and position 1 the exported one; the others follow in
// the order in which the nodes mention them. The scan has to visit whatever the writer later maps:
// references, browse names, data types, values and structure fields.
bool AbstractNodesetExport::buildNamespaceMap(const Nodeset& nodeset, OpcUa_UInt16 n)
{
    m_namespaceMap.allocate(2);
    m_namespaceMap[0] = 0;
    m_namespaceMap[1] = n;
    m_positions.assign((size_t)nodeset.namespaceCount() + 1, -1);
    // n may be given for a table that is shorter, so the slot written below is made sure of.
    if (m_positions.size() <= n) m_positions.resize((size_t)n + 1, -1);
    m_positions[0] = 0;
    if (n != 0)
    {
        m_positions[n] = 1;
    }
    else
    {
        // Namespace 0 exported: position 1 goes to its first dependency.
        m_namespaceMap.setLength(1);
    }
    for (const auto& entry : nodeset.nodes())
    {
        const BaseNode* node = entry.second;
        // Nodes of other namespaces are not written in this export, so the namespaces they use
        // don't belong in its list.
        if (!node || entry.first.nsIndex() != n)
        {
            continue;
        }
        for (const Reference& r : node->references())
        {
            addNamespace(r.targetNodeId().nsIndex());
            addNamespace(r.referenceTypeId().nsIndex());
        }
        addNamespace(node->browseName().namespaceIndex());
        if (node->nodeClass() == NodeClass_Variable)
        {
            const Variable* v = static_cast<const Variable*>(node);
            addNamespace(v->dataType().nsIndex());
            addValueNamespaces(*(const OpcUa_Variant*)v->value(), 0);
        }
        else if (node->nodeClass() == NodeClass_VariableType)
        {
            const VariableType* v = static_cast<const VariableType*>(node);
            addNamespace(v->dataType().nsIndex());
            addValueNamespaces(*(const OpcUa_Variant*)v->value(), 0);
        }
        else if (node->nodeClass() == NodeClass_DataType)
        {
            const UaStructureDefinition s = static_cast<const DataType*>(node)->structureDefinition();
            for (int i = 0; i < s.getChildCount(); ++i)
            {
                addNamespace(s.getField(i).getDataTypeId().nsIndex());
            }
        }
    }
    // Keeps position 1 in existence when namespace 0 is exported and refers to nothing else, so
    // that writeNamespaceUris can look at it. That method takes a 0 there as "no dependency".
    if (m_namespaceMap.length() < 2)
    {
        m_namespaceMap.setLength(2);
    }
    return true;
}

// Translates a node set index into its position in the file. An index without a position is
// returned unchanged, so the result alone doesn't show the failure: m_lastMapSucceeded does. It
// reflects the latest lookup, and a caller that must drop unmappable ids has to test it before
// mapping anything else. While no map exists, indexes pass through as they are.
OpcUa_UInt16 AbstractNodesetExport::mapIndex(OpcUa_UInt16 index)
{
    if (m_namespaceMap.length() == 0)
    {
        return index;
    }
    if (index < m_positions.size() && m_positions[index] >= 0)
    {
        m_lastMapSucceeded = true;
        return (OpcUa_UInt16)m_positions[index];
    }
    m_lastMapSucceeded = false;
    UaTraceLog::logWarning("AbstractNodesetExport::mapIndex: unmappable NamespaceIndex %d was passed", (int)index);
    return index;
}

// Entry p is the URI for position p of the file, not for index p of the node set. A used namespace
// without a URI fails the export, since the ids written with that position could not be resolved
// by a reader.
bool AbstractNodesetExport::getMappedUris(const Nodeset& nodeset, UaStringArray& uris) const
{
    uris.allocate(m_namespaceMap.length());
    if (nodeset.namespaceCount() > 0)
    {
        UaString(nodeset.namespaceArray()[0]).copyOut(&uris[0]);
    }
    for (OpcUa_UInt32 p = 1; p < m_namespaceMap.length(); ++p)
    {
        const OpcUa_UInt16 index = m_namespaceMap[p];
        // A 0 beyond position 0 is the placeholder of buildNamespaceMap; its entry stays null and
        // writeModels passes over null entries.
        if (index == 0)
        {
            continue;
        }
        if (index >= nodeset.namespaceCount() || nodeset.namespaceArray()[index].strContent == nullptr)
        {
            UaTraceLog::logError("AbstractNodesetExport::getMappedUris: NamespaceURI is null for NamespaceIndex %d", (int)index);
            return false;
        }
        UaString(nodeset.namespaceArray()[index]).copyOut(&uris[p]);
    }
    return true;
}

// Finds the version and publication date of each namespace for writeModels. Both maps are keyed by
// file position, so the namespace map must be complete before this runs. A node set without the
// namespaces node simply yields no metadata and still succeeds.
bool AbstractNodesetExport::readNamespaceMetadata(const Nodeset& nodeset)
{
    m_publicationDates.clear();
    m_namespaceVersions.clear();
    const BaseNode* namespaces = nodeset.findNode(UaNodeId(11715, 0));
    if (!namespaces)
    {
        return true;
    }
    for (const Reference& r : namespaces->references())
    {
        if (!r.isForward() || !isNs0(r.referenceTypeId(), 47))
        {
            continue;
        }
        const BaseNode* metadata = nodeset.findNode(r.targetNodeId());
        if (!metadata)
        {
            continue;
        }
        const Variable* date = nullptr;
        const Variable* version = nullptr;
        const Variable* uri = nullptr;
        for (const Reference& p : metadata->references())
        {
            if (!p.isForward() || !isNs0(p.referenceTypeId(), 46))
            {
                continue;
            }
            const BaseNode* property = nodeset.findNode(p.targetNodeId());
            if (!property || property->nodeClass() != NodeClass_Variable)
            {
                continue;
            }
            UaString name = property->browseName().name();
            if (name == UaString("NamespacePublicationDate")) date = static_cast<const Variable*>(property);
            else if (name == UaString("NamespaceVersion")) version = static_cast<const Variable*>(property);
            else if (name == UaString("NamespaceUri")) uri = static_cast<const Variable*>(property);
        }
        // The namespace is the one the NamespaceUri property names; servers put the metadata
        // nodes themselves into a namespace of their choice.
        int index = -1;
        if (uri && uri->value().builtInTypeId() == OpcUaType_String && !uri->value().isArray())
        {
            const OpcUa_String& text = ((const OpcUa_Variant*)uri->value())->Value.String;
            // Namespace indexes have 16 bits, so entries past 0xFFFF could not be addressed by a
            // node and are not searched.
            for (OpcUa_UInt32 i = 0; i < nodeset.namespaceCount() && i <= 0xFFFF; ++i)
            {
                if (UaString(nodeset.namespaceArray()[i]) == UaString(text))
                {
                    index = (int)i;
                    break;
                }
            }
            // The property names a namespace that this node set does not have, so its date and
            // version belong to none of the models. Falling back to the node's own index would pin
            // them on the wrong one.
            if (index < 0)
            {
                continue;
            }
        }
        if (date)
        {
            UaDateTime value = UaDateTime::utcNow();
            date->value().convertToDateTime(value);
            OpcUa_UInt16 key = mapIndex(index >= 0 ? (OpcUa_UInt16)index : date->nodeId().nsIndex());
            // Metadata of a namespace that the export doesn't use has no position and is dropped.
            // In an export of all namespaces the positions equal the indexes.
            if (m_lastMapSucceeded) m_publicationDates[key] = value;
        }
        if (version && version->value().builtInTypeId() == OpcUaType_String)
        {
            OpcUa_UInt16 key = mapIndex(index >= 0 ? (OpcUa_UInt16)index : version->nodeId().nsIndex());
            if (m_lastMapSucceeded) m_namespaceVersions[key] = UaString(((const OpcUa_Variant*)version->value())->Value.String);
        }
    }
    return true;
}

// Fills the type dictionary from three sources: the standard types, the definitions held by the
// set's DataType nodes, and the set's binary type dictionaries. A failure in the last is logged
// and reported by the result, but exportImpl goes on: a type that stays unknown has its values
// written as bytes.
bool AbstractNodesetExport::loadTypeDictionaries(const Nodeset& nodeset)
{
    // The standard types don't depend on the node set, so one exporter loads them once and keeps
    // them for later exports.
    if (!m_standardLoaded)
    {
        UaStandardStructureList structures;
        UaStandardEnumList enumerations;
        UaStandardOptionSetList optionSets;
        UaStandardSimpleList simpleTypes;
        addStandardTypeDefinitions(structures, enumerations, optionSets, simpleTypes, &m_typeDictionary);
        m_standardLoaded = true;
    }
    const UaQualifiedName binaryName(UaString("Default Binary"), 0);
    const UaQualifiedName xmlName(UaString("Default XML"), 0);
    // DataTypes of the set with an XML encoding: the dictionaries name only the binary one.
    std::vector<std::pair<UaNodeId, UaNodeId>> xmlEncodings;
    for (const auto& entry : nodeset.nodes())
    {
        const BaseNode* node = entry.second;
        // Namespace 0 is covered by the standard types entered above.
        if (!node || node->nodeClass() != NodeClass_DataType || entry.first.nsIndex() == 0)
        {
            continue;
        }
        const DataType* dt = static_cast<const DataType*>(node);
        UaNodeId binaryId;
        UaNodeId xmlId;
        for (const Reference& r : node->references())
        {
            if (!r.isForward() || !isNs0(r.referenceTypeId(), 38)) continue;
            const BaseNode* encoding = nodeset.findNode(r.targetNodeId());
            if (!encoding) continue;
            // The encoding nodes are told apart by browse name, which must match in namespace as
            // well: both names are in namespace 0.
            if (encoding->browseName() == binaryName) binaryId = r.targetNodeId();
            else if (encoding->browseName() == xmlName) xmlId = r.targetNodeId();
        }
        if (!xmlId.isNullId()) xmlEncodings.emplace_back(node->nodeId(), xmlId);
        UaStructureDefinition s = dt->structureDefinition();
        UaEnumDefinition e = dt->enumDefinition();
        UaOptionSetDefinition o = dt->optionSetDefinition();
        if (!s.isEmptyDefinition())
        {
            // The definition kept by a node may lack its own ids and name, so a completed copy
            // goes into the dictionary and the node stays untouched. The encoding ids matter most,
            // because a value in binary form is looked up by its encoding id. Null ids are not
            // set, which keeps any id the definition already has.
            UaStructureDefinition* copy = new UaStructureDefinition(s);
            copy->setDataTypeId(node->nodeId());
            copy->setName(node->browseName().name());
            if (!binaryId.isNullId()) copy->setBinaryEncodingId(binaryId);
            if (!xmlId.isNullId()) copy->setXmlEncodingId(xmlId);
            m_typeDictionary.addDefinition(copy, true);
        }
        else if (!e.isEmptyDefinition())
        {
            UaEnumDefinition* copy = new UaEnumDefinition(e);
            copy->setDataTypeId(node->nodeId());
            m_typeDictionary.addDefinition(copy, true);
        }
        else if (!o.isEmptyDefinition())
        {
            UaOptionSetDefinition* copy = new UaOptionSetDefinition(o);
            copy->setDataTypeId(node->nodeId());
            // The supertype gives the width of an option set. The cases are ids listed in
            // builtInName: Byte, UInt16, UInt32 and UInt64 become codes 0 to 3, and another
            // numeric supertype in namespace 0 becomes 4. Outside namespace 0 the code of the
            // copied definition stays.
            const UaNodeId super = TypeNode::superTypeOf(node);
            if (super.nsIndex() == 0 && super.identifierKind() == OpcUa_IdentifierType_Numeric)
            {
                switch (super.numericIdentifier())
                {
                case 3: copy->setBaseTypeCode(0); break;
                case 5: copy->setBaseTypeCode(1); break;
                case 7: copy->setBaseTypeCode(2); break;
                case 9: copy->setBaseTypeCode(3); break;
                default: copy->setBaseTypeCode(4); break;
                }
            }
            if (!binaryId.isNullId()) copy->setBinaryEncodingId(binaryId);
            if (!xmlId.isNullId()) copy->setXmlEncodingId(xmlId);
            m_typeDictionary.addDefinition(copy, true);
        }
    }

    // The set's binary type dictionaries, read through the reader's operations over the set. The
    // definitions entered above stay: the dictionaries add only types that have none yet.
    m_sourceNodeset = const_cast<Nodeset*>(&nodeset); // browse without a limit and read change nothing
    const UaStatus status = readDictionaries(nodeset.namespaceArray(), &m_typeDictionary, false);
    m_sourceNodeset = nullptr;
    if (status.isNotGood())
    {
        UaTraceLog::logWarning("AbstractNodesetExport::loadTypeDictionaries: reading the type dictionaries failed [0x%08lx]",
                               (unsigned long)status.statusCode());
    }
    for (const auto& encoding : xmlEncodings)
    {
        UaStructureDefinition s = m_typeDictionary.getStructureDefinition(encoding.first);
        // Three cases are left alone: a type the dictionary does not know, a lookup answered with
        // the definition of a different data type, and a definition that already has its XML
        // encoding. The rest get the id, without which a value standing alone would be written as
        // bytes.
        if (s.isEmptyDefinition() || s.getDataTypeId() != encoding.first || !s.getXmlEncodingId().isNullId()) continue;
        UaStructureDefinition* copy = new UaStructureDefinition(s);
        copy->setXmlEncodingId(encoding.second);
        m_typeDictionary.addDefinition(copy, true);
    }
    return status.isGood();
}

// The definition kinds are 1 for structures, 2 for enumerations and 3 for option sets. These
// wrappers are asked with data type ids by writeDataTypeDefinition and with encoding ids by the
// value writers.
bool AbstractNodesetExport::isStructureType(const UaNodeId& id) { return m_typeDictionary.getDefinitionKind(id) == 1; }
bool AbstractNodesetExport::isEnumType(const UaNodeId& id) { return m_typeDictionary.getDefinitionKind(id) == 2; }
bool AbstractNodesetExport::isOptionSetType(const UaNodeId& id) { return m_typeDictionary.getDefinitionKind(id) == 3; }
UaStructureDefinition AbstractNodesetExport::getStructureDefinition(const UaNodeId& id) { return m_typeDictionary.getStructureDefinition(id); }
UaEnumDefinition AbstractNodesetExport::getEnumDefinition(const UaNodeId& id) { return m_typeDictionary.getEnumDefinition(id); }
UaOptionSetDefinition AbstractNodesetExport::getOptionSetDefinition(const UaNodeId& id) { return m_typeDictionary.getOptionSetDefinition(id); }

// ------------------------------------------------------------------------------ XML writer

OpcUa_UInt32 NodesetXmlExport::replacedCharacterCount() const
{
    return m_out->replaced;
}

NodesetXmlExport::NodesetXmlExport() : m_out(new XmlOutput()), m_skippedValues(0), m_depthGuard(0) {}

NodesetXmlExport::~NodesetXmlExport()
{
    delete m_out;
}

// The document is kept in two pieces, the head with the aliases and the nodes, and joined only
// here. After buildNs this is the way to get at the text. An export that failed before its first
// node leaves both pieces empty.
std::string NodesetXmlExport::lastDocument() const
{
    return m_out->buffer + m_nodesText;
}

// Exports namespace 0 only; exportNsAll is the call for the complete set.
UaStatus NodesetXmlExport::exportNodeset(const Nodeset& nodeset, const UaString& target)
{
    return exportNs(nodeset, target, 0);
}

UaStatus NodesetXmlExport::exportNs(const Nodeset& nodeset, const UaString& fileName, OpcUa_UInt16 n)
{
    UaTraceLog::logProgramFlow("--> NodesetXmlExport::exportNs namespace index = %u", (unsigned)n);
    if (n >= nodeset.namespaceCount())
    {
        UaTraceLog::logProgramFlow("<-- NodesetXmlExport::exportNs invalid namespace index");
        return UaStatus(0x80000000);
    }
    UaStatus ret = exportImpl(nodeset, fileName, n, false);
    UaTraceLog::logProgramFlow("<-- NodesetXmlExport::exportNs [ret=0x%lx]", (unsigned long)ret.statusCode());
    return ret;
}

// Does the same work as exportNs but saves no file, so the empty file name is not used. The result
// stays in memory for lastDocument.
UaStatus NodesetXmlExport::buildNs(const Nodeset& nodeset, OpcUa_UInt16 n)
{
    if (n >= nodeset.namespaceCount())
    {
        return UaStatus(0x80000000);
    }
    return exportImpl(nodeset, UaString(), n, false, false);
}

UaStatus NodesetXmlExport::exportNsAll(const Nodeset& nodeset, const UaString& fileName)
{
    UaTraceLog::logProgramFlow("--> NodesetXmlExport::exportNsAll");
    UaStatus ret = nodeset.namespaceCount() == 0 ? UaStatus(0x80000000) : exportImpl(nodeset, fileName, 0, true);
    UaTraceLog::logProgramFlow("<-- NodesetXmlExport::exportNsAll [ret=0x%lx]", (unsigned long)ret.statusCode());
    return ret;
}

// Builds the document for one namespace, or for all of them, and replaces the target file only if
// every node could be written. The order of the steps carries the logic: types before the
// namespace map, the map before metadata and models, alias candidates before the nodes, and the
// aliases in use after them.
UaStatus NodesetXmlExport::exportImpl(const Nodeset& nodeset, const UaString& fileName, OpcUa_UInt16 n, bool all,
                                      bool save)
{
    UaStatus status;
    // The stacks of an export that stopped early would otherwise shift the depth and indentation
    // of this one.
    m_out->reset();
    m_nodesText.clear();
    m_nodesText.shrink_to_fit();
    m_skippedValues = 0;
    m_out->buffer = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    m_out->start("UANodeSet");
    m_out->attribute("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
    m_out->attribute("xmlns:uax", TypesNamespace);
    m_out->attribute("xmlns", NodeSetNamespace);
    m_out->attribute("xmlns:xsd", "http://www.w3.org/2001/XMLSchema");
    loadTypeDictionaries(nodeset);
    if (all)
    {
        // Every namespace keeps its own index.
        const OpcUa_UInt32 count = nodeset.namespaceCount() > 0xFFFF ? 0xFFFF : nodeset.namespaceCount();
        // An identity map, so that mapIndex succeeds for each index in the table and changes
        // nothing. The count is limited because an index has 16 bits.
        m_namespaceMap.allocate(count);
        m_positions.assign(count, -1);
        for (OpcUa_UInt32 i = 0; i < count; ++i)
        {
            m_namespaceMap[i] = (OpcUa_UInt16)i;
            m_positions[i] = (OpcUa_Int32)i;
        }
    }
    bool ok = all ? true : writeNamespaceUris(nodeset, n);
    if (all && nodeset.namespaceCount() > 1)
    {
        m_out->start("NamespaceUris");
        // The standard namespace is implied and not listed: the first Uri is index 1, which fits
        // the identity map.
        for (OpcUa_UInt32 i = 1; i < nodeset.namespaceCount(); ++i) m_out->element("Uri", stringOf(nodeset.namespaceArray()[i]));
        m_out->end();
    }
    if (ok)
    {
        collectTypesNamespaces(nodeset);
        readNamespaceMetadata(nodeset);
        ok = all || writeModels(nodeset, n);
    }
    // Reached when a needed namespace has no URI. The half-built head is dropped so that
    // lastDocument can't return it.
    if (!ok)
    {
        m_out->buffer.clear();
        m_nodesText.clear();
        m_aliases.clear();
        m_usedAliases.clear();
        return UaStatus(0x80000000);
    }
    collectAliases(nodeset);
    // Aliases go before the nodes but are known only after them: nodes are written apart.
    std::string head;
    // Takes the head out of the writer while its stack still has the root element open, so the
    // nodes are indented as children of the root although they go into a fresh buffer.
    head.swap(m_out->buffer);
    const size_t rootDepth = m_out->depth();
    for (const auto& entry : nodeset.nodes())
    {
        if (!entry.second || (!all && entry.first.nsIndex() != n))
        {
            continue;
        }
        if (!writeNode(entry.second))
        {
            status = UaStatus(0x80000000);
            // Closes what the failed node left open, down to the root element, and gives up on the
            // remaining nodes.
            m_out->endTo(rootDepth);
            break;
        }
    }
    // The root's end tag becomes part of the node text. The head must therefore be followed
    // directly by it, with the aliases in between.
    m_out->endTo(0);
    m_nodesText.clear();
    m_nodesText.swap(m_out->buffer);
    m_out->buffer.swap(head);
    if (status.isGood())
    {
        writeAliases(m_out->buffer);
    }
    m_nodesText += '\n';
    m_aliases.clear();
    m_usedAliases.clear();
    // A node that could not be written leaves the file as it was: a half document would replace
    // the user's file and fail to load.
    if (status.isBad() || !save)
    {
        return status;
    }

    // Head with the aliases, then the nodes, without joining them first; the old file is replaced
    // in one step.
    const void* const parts[] = {m_out->buffer.data(), m_nodesText.data()};
    const size_t lengths[] = {m_out->buffer.size(), m_nodesText.size()};
    const bool written = !OpcUa_IsBad(
        OpcUa_P_File_WriteAtomicParts(fileName.utf8Text(), parts, lengths, 2, OPCUA_P_FILE_MODE_KEEP, nullptr));
    return written ? status : UaStatus(0x80000000);
}

// Builds the map and lists its namespaces from position 1 on, in map order, since a reader numbers
// the entries starting at 1. False means that a URI is missing. Having nothing to list is a
// success, and no element is written then.
bool NodesetXmlExport::writeNamespaceUris(const Nodeset& nodeset, OpcUa_UInt16 n)
{
    buildNamespaceMap(nodeset, n);
    if (m_namespaceMap.length() <= 1 || (n == 0 && m_namespaceMap[1] == 0))
    {
        return true;
    }
    UaStringArray uris;
    if (!getMappedUris(nodeset, uris))
    {
        return false;
    }
    m_out->start("NamespaceUris");
    for (OpcUa_UInt32 p = 1; p < uris.length(); ++p)
    {
        m_out->element("Uri", stringOf(uris[p]));
    }
    m_out->end();
    return true;
}

// Derives the schema namespace of each namespace's types by adding "Types.xsd", with a slash only
// where the URI does not end in one: "a" and "a/" both give "a/Types.xsd". The keys are node set
// indexes, not file positions, because setTypesNamespace asks with the index of an unmapped type
// id.
void NodesetXmlExport::collectTypesNamespaces(const Nodeset& nodeset)
{
    for (OpcUa_UInt32 i = 1; i < nodeset.namespaceCount() && i <= 0xFFFF; ++i)
    {
        std::string uri = stringOf(nodeset.namespaceArray()[i]);
        uri += (!uri.empty() && uri.back() == '/') ? "Types.xsd" : "/Types.xsd";
        m_typesNamespaces[(OpcUa_UInt16)i] = UaString(uri.c_str());
    }
}

bool NodesetXmlExport::writeModels(const Nodeset& nodeset, OpcUa_UInt16 n)
{
    UaStringArray uris;
    if (!getMappedUris(nodeset, uris))
    {
        return false;
    }
    // Both maps are searched by file position, the key readNamespaceMetadata stored them under. A
    // version or date that is not known is omitted instead of being written empty.
    auto writeModelAttributes = [&](OpcUa_UInt32 position) {
        m_out->attribute("ModelUri", stringOf(uris[position]));
        auto version = m_namespaceVersions.find((OpcUa_UInt16)position);
        if (version != m_namespaceVersions.end()) m_out->attribute("Version", version->second.utf8Text());
        auto date = m_publicationDates.find((OpcUa_UInt16)position);
        if (date != m_publicationDates.end() && !date->second.isNull()) m_out->attribute("PublicationDate", dateTimeText(date->second.asInt64()));
    };
    m_out->start("Models");
    m_out->start("Model");
    // The exported model stands at position 1, except for namespace 0, which is its own position 0
    // and gets no required models.
    const OpcUa_UInt32 m = n != 0 ? 1 : 0;
    writeModelAttributes(m);
    if (n != 0)
    {
        for (OpcUa_UInt32 d = 0; d < uris.length(); ++d)
        {
            // Position 1 is the model itself and can't require itself. Position 0 is included, so
            // the standard namespace is listed as a requirement.
            if (d == 1 || uris[d].strContent == nullptr) continue;
            m_out->start("RequiredModel");
            writeModelAttributes(d);
            m_out->end();
        }
    }
    m_out->end();
    m_out->end();
    return true;
}

// Offers the browse names of data types and reference types as aliases. Types of other namespaces
// count too, since the nodes may refer to them. writeAliases later lists only those that
// typeReference handed out.
void NodesetXmlExport::collectAliases(const Nodeset& nodeset)
{
    std::map<std::string, bool> names;
    for (const auto& entry : nodeset.nodes())
    {
        const BaseNode* node = entry.second;
        if (!node || (node->nodeClass() != NodeClass_DataType && node->nodeClass() != NodeClass_ReferenceType))
        {
            continue;
        }
        std::string name = node->browseName().name().utf8Text();
        // An alias has to stand for one node: if two types are both named "Status", the first in
        // node order gets the alias and the second is written by its NodeId.
        if (name.empty() || !names.emplace(name, true).second)
        {
            continue;
        }
        m_aliases[entry.first] = UaString(name.c_str());
    }
}

// Uses a writer of its own because the document's writer has already closed the root. It runs
// after the nodes, when m_usedAliases is complete. The ids are written with mapped indexes, just
// like the ids in the nodes.
void NodesetXmlExport::writeAliases(std::string& out)
{
    XmlOutput aliases;
    aliases.start("Aliases");
    for (const auto& entry : m_usedAliases)
    {
        aliases.start("Alias");
        aliases.attribute("Alias", entry.second.utf8Text());
        aliases.text(nodeIdText(entry.first));
        aliases.end();
    }
    aliases.end();
    // The helper indents from its own root; shift it under the document root.
    for (char c : aliases.buffer)
    {
        out += c;
        if (c == '\n') out += "  ";
    }
}

// Writes an id with its namespace as a file position: when namespace 5 has position 2, "ns=5;i=7"
// becomes "ns=2;i=7". The copy is needed only if the index changes. For an unmappable namespace
// the old index is kept, and callers that can't accept this test m_lastMapSucceeded afterwards.
std::string NodesetXmlExport::nodeIdText(const UaNodeId& id)
{
    OpcUa_UInt16 mapped = mapIndex(id.nsIndex());
    if (mapped == id.nsIndex())
    {
        return id.xmlText().utf8Text();
    }
    UaNodeId copy(id);
    copy.changeNamespaceIndex(mapped);
    return copy.xmlText().utf8Text();
}

std::string NodesetXmlExport::typeReference(const UaNodeId& id)
{
    auto it = m_aliases.find(id);
    if (it != m_aliases.end())
    {
        // Handing out an alias and recording it belong together: a name used in a node but absent
        // from the Aliases element could not be resolved by a reader.
        m_usedAliases[id] = it->second;
        return it->second.utf8Text();
    }
    return nodeIdText(id);
}

std::string NodesetXmlExport::qualifiedNameText(const UaQualifiedName& name)
{
    OpcUa_UInt16 ns = mapIndex(name.namespaceIndex());
    std::string text = name.name().utf8Text();
    // Namespace 0 is normally left out, but a name with a colon needs it: "a:b" is written as
    // "0:a:b", so that "a" is not read as the namespace part.
    if (ns != 0 || text.find(':') != std::string::npos)
    {
        return std::to_string(ns) + ":" + text;
    }
    return text;
}

void NodesetXmlExport::writeNodeCommon(const BaseNode* node)
{
    m_out->attribute("NodeId", nodeIdText(node->nodeId()));
    m_out->attribute("BrowseName", qualifiedNameText(node->browseName()));
    if (node->writeMask() != 0) m_out->attribute("WriteMask", std::to_string(node->writeMask()));
}

// Writes one node with its attributes first and then its children. False means that the node class
// is unknown or a data type definition can't be expressed, and it makes exportImpl fail the
// export. A value that can't be expressed is only left out and counted.
bool NodesetXmlExport::writeNode(const BaseNode* node)
{
    static const char* const elementNames[] = {"UAObject", "UAVariable", "UAMethod", "UAObjectType",
                                               "UAVariableType", "UAReferenceType", "UADataType", "UAView"};
    const OpcUa_UInt32 nc = node->nodeClass();
    int slot = -1;
    // Node classes are single bits, so the position of the bit picks the element name: class 8 is
    // bit 3, "UAObjectType". A combination of bits or an unknown bit matches nothing and leaves
    // slot at -1.
    for (int i = 0; i < 8; ++i) if (nc == (1u << i)) slot = i;
    if (slot < 0)
    {
        m_out->start("ERROR_BAD_NODECLASS");
        m_out->end();
        return false;
    }
    m_out->start(elementNames[slot]);
    writeNodeCommon(node);
    // The attributes of each class, before any child element.
    switch (nc)
    {
    case NodeClass_Object:
    {
        const Object* o = static_cast<const Object*>(node);
        if (o->eventNotifier() != 0) m_out->attribute("EventNotifier", std::to_string(o->eventNotifier()));
        break;
    }
    case NodeClass_Variable:
    case NodeClass_VariableType:
    {
        const bool isVariable = nc == NodeClass_Variable;
        // Exactly one of the two pointers is set; the shared attributes below are read through
        // whichever it is.
        const Variable* v = isVariable ? static_cast<const Variable*>(node) : nullptr;
        const VariableType* t = isVariable ? nullptr : static_cast<const VariableType*>(node);
        if (t && t->isAbstract()) m_out->attribute("IsAbstract", "true");
        const UaNodeId& dataType = v ? v->dataType() : t->dataType();
        const OpcUa_Int32 rank = v ? v->valueRank() : t->valueRank();
        const UaUInt32Array& dims = v ? v->arrayDimensions() : t->arrayDimensions();
        // DataType and ValueRank even at their schema defaults: some loaders take other defaults.
        m_out->attribute("DataType", typeReference(dataType.isNullId() ? UaNodeId(24, 0) : dataType));
        m_out->attribute("ValueRank", std::to_string(rank));
        // A ValueRank of -1 means a scalar, for which dimensions make no sense.
        if (rank != -1)
        {
            std::string text;
            for (OpcUa_UInt32 i = 0; i < dims.length(); ++i)
            {
                if (i) text += ',';
                text += std::to_string(dims[i]);
            }
            // Unknown lengths: one 0 per dimension, but a single 0 for a rank no real array has
            // (a server's ValueRank of 2^31-1 must not become gigabytes of text).
            if (dims.length() == 0 && rank > 0)
            {
                const OpcUa_Int32 zeros = rank <= MaxListedDimensions ? rank : 1;
                for (OpcUa_Int32 i = 0; i < zeros; ++i) text += i ? ",0" : "0";
            }
            if (!text.empty()) m_out->attribute("ArrayDimensions", text);
        }
        if (v)
        {
            // 1 is the schema's default for AccessLevel, so leaving it out loses nothing.
            if (v->accessLevel() != 1) m_out->attribute("AccessLevel", std::to_string(v->accessLevel()));
            const double interval = v->minimumSamplingInterval();
            if (interval != 0)
            {
                // "%.6e" when it reads back exactly; otherwise (more digits, NaN, infinities) the
                // exact form.
                std::string text;
                if (std::isfinite(interval))
                {
                    // The scope has to cover strtod as well as snprintf: with different decimal
                    // points the check would compare the wrong number. 1000 prints as
                    // "1.000000e+03" and reads back equal, while a third loses digits, leaves text
                    // empty and goes through doubleText.
                    CNumericScope numeric;
                    char buf[40];
                    std::snprintf(buf, sizeof(buf), "%.6e", interval);
                    if (std::strtod(buf, nullptr) == interval) text = buf;
                }
                m_out->attribute("MinimumSamplingInterval", text.empty() ? UaNumberText::doubleText(interval) : text);
            }
            if (v->historizing()) m_out->attribute("Historizing", "true");
        }
        break;
    }
    case NodeClass_Method:
        if (!static_cast<const Method*>(node)->executable()) m_out->attribute("Executable", "false");
        break;
    case NodeClass_ObjectType:
    case NodeClass_DataType:
        if (static_cast<const TypeNode*>(node)->isAbstract()) m_out->attribute("IsAbstract", "true");
        break;
    case NodeClass_ReferenceType:
    {
        const ReferenceType* r = static_cast<const ReferenceType*>(node);
        if (r->isAbstract()) m_out->attribute("IsAbstract", "true");
        if (r->symmetric()) m_out->attribute("Symmetric", "true");
        break;
    }
    case NodeClass_View:
    {
        const View* w = static_cast<const View*>(node);
        if (w->containsNoLoops()) m_out->attribute("ContainsNoLoops", "true");
        if (w->eventNotifier() != 0) m_out->attribute("EventNotifier", std::to_string(w->eventNotifier()));
        break;
    }
    default:
        break;
    }
    auto localized = [this](const char* name, const UaLocalizedText& text) {
        m_out->start(name);
        if (!text.locale().isZeroLength()) m_out->attribute("Locale", text.locale().utf8Text());
        m_out->text(text.text().utf8Text());
        m_out->end();
    };
    if (!node->displayName().isNull()) localized("DisplayName", node->displayName());
    if (!node->description().isNull()) localized("Description", node->description());
    bool ok = true;
    if (!node->references().empty())
    {
        m_out->start("References");
        for (const Reference& r : node->references())
        {
            // References are written for both directions. IsForward is true by default, so only
            // inverse ones carry the attribute.
            m_out->start("Reference");
            m_out->attribute("ReferenceType", typeReference(r.referenceTypeId()));
            if (!r.isForward()) m_out->attribute("IsForward", "false");
            m_out->text(nodeIdText(r.targetNodeId()));
            m_out->end();
        }
        m_out->end();
    }
    if (!node->extensions().empty())
    {
        m_out->start("Extensions");
        for (const NodeExtension& e : node->extensions())
        {
            m_out->start("Extension");
            // The extension's name becomes an element name unchanged, and its own namespace is
            // declared on it as the default. The content follows as hexadecimal digits, two per
            // byte: 0x3F gives "3F".
            m_out->start(e.name().utf8Text());
            if (!e.namespaceUri().isZeroLength()) m_out->attribute("xmlns", e.namespaceUri().utf8Text());
            UaByteString content = e.content();
            std::string hex;
            static const char digits[] = "0123456789ABCDEF";
            for (OpcUa_Int32 i = 0; i < content.length(); ++i)
            {
                hex += digits[content.data()[i] >> 4];
                hex += digits[content.data()[i] & 15];
            }
            m_out->text(hex);
            m_out->end();
            m_out->end();
        }
        m_out->end();
    }
    if (nc == NodeClass_DataType)
    {
        // A failure is remembered, not returned at once, so that the node's element is still
        // closed properly.
        ok = writeDataTypeDefinition(static_cast<const DataType*>(node));
    }
    if (nc == NodeClass_ReferenceType)
    {
        const UaLocalizedText& inverse = static_cast<const ReferenceType*>(node)->inverseName();
        if (!inverse.isNull()) localized("InverseName", inverse);
    }
    if (nc == NodeClass_Variable || nc == NodeClass_VariableType)
    {
        const UaVariant& value = nc == NodeClass_Variable ? static_cast<const Variable*>(node)->value()
                                                          : static_cast<const VariableType*>(node)->value();
        const OpcUa_Variant& raw = *(const OpcUa_Variant*)value;
        // an empty matrix, like an empty array, has nothing to lose
        const bool emptyArray = (raw.ArrayType == OpcUa_VariantArrayType_Array && raw.Value.Array.Length <= 0) ||
                                (raw.ArrayType == OpcUa_VariantArrayType_Matrix &&
                                 UaVariant::matrixElementCount(raw.Value.Matrix.NoOfDimensions, raw.Value.Matrix.Dimensions) == 0);
        // Picks out values that exist but can't be written, so that they are counted and logged.
        // Null values and empty arrays fail isWritableValue as well, but leaving them out loses
        // nothing, so they are not counted.
        if (!isWritableValue(value) && raw.Datatype != OpcUaType_Null && !emptyArray &&
            (raw.Datatype == OpcUaType_XmlElement || raw.ArrayType == OpcUa_VariantArrayType_Matrix))
        {
            // A value that is there but has no form here is counted as left out, like one that fails.
            ++m_skippedValues;
            UaTraceLog::logWarning("NodesetXmlExport: the value of node '%s' has no XML form and is left out",
                                   node->nodeId().xmlText().utf8Text());
        }
        else if (isWritableValue(value))
        {
            // The value is written apart so that a failure leaves no partial element behind.
            std::string saved;
            // The '>' of the node's start tag must go into the document before the swap. Otherwise
            // it would be written into the value's buffer and disappear together with a dropped
            // value.
            m_out->closeStartTag();
            saved.swap(m_out->buffer);
            const size_t depth = m_out->depth();
            m_out->start("Value");
            bool valueOk = writeValue(*(const OpcUa_Variant*)value, nullptr, "uax:");
            // Brings the writer back to the node's own depth, whether the value was finished or
            // given up in the middle. Only then can the buffers be swapped back and the text be
            // kept or dropped as a whole.
            m_out->endTo(depth);
            std::string valueText;
            valueText.swap(m_out->buffer);
            m_out->buffer.swap(saved);
            if (valueOk)
            {
                m_out->buffer += valueText;
            }
            else
            {
                ++m_skippedValues;
                UaTraceLog::logWarning("NodesetXmlExport: the value of node '%s' has no XML form and is left out",
                                       node->nodeId().xmlText().utf8Text());
            }
        }
    }
    m_out->end();
    return ok;
}

// Writes the Definition element from whichever of the three definitions is present. A type with
// none, such as a plain simple type, gets no element and still counts as a success.
bool NodesetXmlExport::writeDataTypeDefinition(const DataType* node)
{
    // The node's own definition first; the dictionary for nodes without one.
    UaStructureDefinition s = node->structureDefinition();
    UaEnumDefinition e = node->enumDefinition();
    UaOptionSetDefinition o = node->optionSetDefinition();
    if (s.isEmptyDefinition() && e.isEmptyDefinition() && o.isEmptyDefinition())
    {
        if (isStructureType(node->nodeId())) s = getStructureDefinition(node->nodeId());
        else if (isEnumType(node->nodeId())) e = getEnumDefinition(node->nodeId());
        else if (isOptionSetType(node->nodeId())) o = getOptionSetDefinition(node->nodeId());
        else return true;
    }
    m_out->start("Definition");
    m_out->attribute("Name", qualifiedNameText(node->browseName()));
    bool ok;
    if (!s.isEmptyDefinition()) ok = writeStructureFields(s);
    else if (!e.isEmptyDefinition()) ok = writeEnumFields(e);
    else ok = writeOptionSetFields(o);
    m_out->end();
    return ok;
}

// Lists the fields a type adds itself. The definition holds inherited fields first, and a reader
// gets those from the supertype.
bool NodesetXmlExport::writeStructureFields(const UaStructureDefinition& definition)
{
    if (definition.isUnion()) m_out->attribute("IsUnion", "true");
    int first = 0;
    const UaNodeId base = definition.getBaseTypeId();
    if (!base.isNullId() && !isNs0(base, 22) && !isNs0(base, 12756) && isStructureType(base))
    {
        UaStructureDefinition baseDefinition = getStructureDefinition(base);
        if (!baseDefinition.isEmptyDefinition())
        {
            // With 2 fields in the base and 5 in this type, writing starts at index 2 and gives 3
            // fields. A base with more fields than its subtype contradicts that layout, so the
            // node fails.
            first = baseDefinition.getChildCount();
            if (first > definition.getChildCount()) return false;
        }
    }
    for (int i = first; i < definition.getChildCount(); ++i)
    {
        UaStructureField field = definition.getField(i);
        m_out->start("Field");
        m_out->attribute("Name", field.getName().utf8Text());
        UaNodeId type = field.getDataTypeId();
        // A field may carry its type only as a nested definition, so the id is taken from there.
        // Without any id the field can't be written; its element is closed before returning
        // because the caller closes just the Definition.
        if (type.isNullId())
        {
            if (field.getStructureDefinition().getChildCount() > 0) type = field.getStructureDefinition().getDataTypeId();
            else if (field.getEnumDefinition().getChildCount() > 0) type = field.getEnumDefinition().getDataTypeId();
            else if (field.getOptionSetDefinition().getChildCount() > 0) type = field.getOptionSetDefinition().getDataTypeId();
            if (type.isNullId())
            {
                m_out->end();
                return false;
            }
        }
        m_out->attribute("DataType", typeReference(type));
        m_out->attribute("ValueRank", std::to_string(field.getValueRank()));
        if (field.isOptional()) m_out->attribute("IsOptional", "true");
        if (field.isAllowSubtypes()) m_out->attribute("AllowSubTypes", "true");
        writeDescription(field.getDocumentation());
        m_out->end();
    }
    return true;
}

// Shared by enumerations and option sets. For an enumeration Value is the number of the entry, for
// an option set it is the bit position.
void NodesetXmlExport::writeValueField(const UaEnumValue& value)
{
    m_out->start("Field");
    m_out->attribute("Name", value.getName().utf8Text());
    m_out->attribute("Value", std::to_string(value.getValue()));
    writeDescription(value.getDocumentation());
    m_out->end();
}

void NodesetXmlExport::writeDescription(const UaLocalizedText& text)
{
    if (text.isNull()) return;
    m_out->start("Description");
    if (!text.locale().isZeroLength()) m_out->attribute("Locale", text.locale().utf8Text());
    m_out->text(text.text().utf8Text());
    m_out->end();
}

bool NodesetXmlExport::writeEnumFields(const UaEnumDefinition& definition)
{
    for (int i = 0; i < definition.getChildCount(); ++i)
    {
        writeValueField(definition.getEnumValue(i));
    }
    return true;
}

bool NodesetXmlExport::writeOptionSetFields(const UaOptionSetDefinition& definition)
{
    m_out->attribute("IsOptionSet", "true");
    for (int i = 0; i < definition.getChildCount(); ++i)
    {
        writeValueField(definition.getOptionBit(i));
    }
    return true;
}

// Sorts out values that would produce no useful Value element. XmlElement and matrix values have
// no form in this writer. Null values and empty arrays hold nothing to write.
bool NodesetXmlExport::isWritableValue(const UaVariant& value)
{
    const OpcUa_Variant& v = *(const OpcUa_Variant*)value;
    if (v.Datatype == OpcUaType_Null || v.Datatype == OpcUaType_XmlElement) return false;
    if (v.ArrayType == OpcUa_VariantArrayType_Matrix) return false;
    if (v.ArrayType == OpcUa_VariantArrayType_Array && v.Value.Array.Length <= 0) return false;
    return true;
}

// Writes a value as text of its own and leaves the document buffer as it was. The namespace map of
// the latest export is applied to the ids in it. The output is set even when false is returned, so
// the result has to be checked before it is used.
bool NodesetXmlExport::writeValueTo(const UaVariant& value, std::string& out)
{
    std::string saved;
    m_out->closeStartTag();
            saved.swap(m_out->buffer);
    const size_t depth = m_out->depth();
    bool ok = writeValue(*(const OpcUa_Variant*)value, nullptr, "uax:");
    m_out->endTo(depth);
    out = m_out->buffer;
    m_out->buffer.swap(saved);
    return ok;
}

// Declares the default namespace on the element just started, so that its unprefixed children
// belong to the type's own schema. It must be called before any child or text is written.
void NodesetXmlExport::setTypesNamespace(OpcUa_UInt16 index)
{
    auto it = m_typesNamespaces.find(index);
    if (it != m_typesNamespaces.end()) m_out->attribute("xmlns", it->second.utf8Text());
}

// Writes a scalar, or an array as a list element with one child per entry. With a name the element
// is called after the structure field, without one after the type, as in uax:ListOfInt32. True can
// also mean that nothing was written: null values, matrices, empty arrays and null pointers are
// simply omitted. False makes the caller drop or replace the whole value.
bool NodesetXmlExport::writeValue(const OpcUa_Variant& v, const char* name, const char* prefix)
{
    if (v.Datatype == OpcUaType_Null || v.ArrayType == OpcUa_VariantArrayType_Matrix)
    {
        return true;
    }
    if (v.Datatype > OpcUaType_Variant || v.Datatype == OpcUaType_DiagnosticInfo)
    {
        return false;
    }
    if (v.ArrayType == OpcUa_VariantArrayType_Scalar)
    {
        if (v.Datatype == OpcUaType_Variant) return false;
        // Small types lie directly in the variant's union, so the address of the union is the
        // address of the value. The types listed in the switch are held by pointer, and that
        // pointer itself is what writeScalar needs.
        const void* element = &v.Value;
        switch (v.Datatype)
        {
        case OpcUaType_Guid: element = v.Value.Guid; break;
        case OpcUaType_NodeId: element = v.Value.NodeId; break;
        case OpcUaType_ExpandedNodeId: element = v.Value.ExpandedNodeId; break;
        case OpcUaType_QualifiedName: element = v.Value.QualifiedName; break;
        case OpcUaType_LocalizedText: element = v.Value.LocalizedText; break;
        case OpcUaType_ExtensionObject: element = v.Value.ExtensionObject; break;
        case OpcUaType_DataValue: element = v.Value.DataValue; break;
        default: break;
        }
        if (!element) return true;
        return writeScalar(v.Datatype, element, name, prefix);
    }
    const OpcUa_Int32 count = v.Value.Array.Length;
    if (count <= 0) return true;
    // The array is walked as raw bytes, with the size of the built-in type as the step. A size of
    // 0 would read the same address again and again, so it counts as a failure.
    const size_t size = UaVariant::builtInTypeSize(v.Datatype);
    const char* data = static_cast<const char*>(v.Value.Array.Value.Array);
    if (!data || size == 0) return false;
    std::string listName = name ? std::string(prefix) + name : std::string(prefix) + "ListOf" + builtInName(v.Datatype);
    const size_t depth = m_out->depth();
    m_out->start(listName);
    if (v.Datatype == OpcUaType_XmlElement)
    {
        m_out->end();
        return true;
    }
    for (OpcUa_Int32 i = 0; i < count; ++i)
    {
        const void* element = data + (size_t)i * size;
        bool ok;
        if (v.Datatype == OpcUaType_Variant)
        {
            // Each entry gets its Variant and Value elements even if the variant is null, so the
            // list keeps its length and order.
            m_out->start(std::string(prefix) + "Variant");
            m_out->start(std::string(prefix) + "Value");
            ok = writeValue(*static_cast<const OpcUa_Variant*>(element), nullptr, prefix);
            // Depth + 1 is the level inside the list: this closes Value and Variant but leaves the
            // list open for the next entry.
            m_out->endTo(depth + 1);
        }
        else
        {
            ok = writeScalar(v.Datatype, element, nullptr, prefix);
        }
        if (!ok)
        {
            m_out->endTo(depth);
            return false;
        }
    }
    m_out->endTo(depth);
    return true;
}

// Writes one element for a built-in type; p must point to a value of exactly that type. The
// element takes the field name if there is one, otherwise the type name. An id or name whose
// namespace has no position is left out and still returns true, so it doesn't cost the rest of the
// value.
bool NodesetXmlExport::writeScalar(OpcUa_Byte type, const void* p, const char* name, const char* prefix)
{
    const std::string element = std::string(prefix) + (name ? name : builtInName(type));
    char buf[64];
    switch (type)
    {
    case OpcUaType_Boolean: m_out->element(element, *static_cast<const OpcUa_Boolean*>(p) ? "true" : "false"); return true;
    case OpcUaType_SByte: m_out->element(element, std::to_string(*static_cast<const OpcUa_SByte*>(p))); return true;
    case OpcUaType_Byte: m_out->element(element, std::to_string(*static_cast<const OpcUa_Byte*>(p))); return true;
    case OpcUaType_Int16: m_out->element(element, std::to_string(*static_cast<const OpcUa_Int16*>(p))); return true;
    case OpcUaType_UInt16: m_out->element(element, std::to_string(*static_cast<const OpcUa_UInt16*>(p))); return true;
    case OpcUaType_Int32: m_out->element(element, std::to_string(*static_cast<const OpcUa_Int32*>(p))); return true;
    case OpcUaType_UInt32: m_out->element(element, std::to_string(*static_cast<const OpcUa_UInt32*>(p))); return true;
    case OpcUaType_Int64: m_out->element(element, std::to_string((long long)*static_cast<const OpcUa_Int64*>(p))); return true;
    case OpcUaType_UInt64: m_out->element(element, std::to_string((unsigned long long)*static_cast<const OpcUa_UInt64*>(p))); return true;
    case OpcUaType_Float: m_out->element(element, UaNumberText::floatText(*static_cast<const OpcUa_Float*>(p))); return true;
    case OpcUaType_Double: m_out->element(element, UaNumberText::doubleText(*static_cast<const OpcUa_Double*>(p))); return true;
    case OpcUaType_String: m_out->element(element, stringOf(*static_cast<const OpcUa_String*>(p))); return true;
    case OpcUaType_DateTime:
        m_out->element(element, dateTimeText(*static_cast<const OpcUa_DateTime*>(p)));
        return true;
    case OpcUaType_Guid:
    {
        OpcUa_Guid_ToStringA(static_cast<const OpcUa_Guid*>(p), buf, sizeof(buf));
        std::string text(buf);
        std::string plain;
        // The text form may have braces around it, which the XML form does not use.
        for (char c : text) if (c != '{' && c != '}') plain += c;
        m_out->start(element);
        m_out->element(std::string(prefix) + "String", plain);
        m_out->end();
        return true;
    }
    case OpcUaType_ByteString:
    {
        const OpcUa_ByteString& b = *static_cast<const OpcUa_ByteString*>(p);
        m_out->element(element, base64(b.Data, b.Length));
        return true;
    }
    case OpcUaType_XmlElement: return true;
    case OpcUaType_NodeId:
    {
        UaNodeId id(*static_cast<const OpcUa_NodeId*>(p));
        std::string text = nodeIdText(id);
        // Checked before the element is started, so that an id without a valid index leaves no
        // empty element behind.
        if (!m_lastMapSucceeded) return true;
        m_out->start(element);
        m_out->element(std::string(prefix) + "Identifier", text);
        m_out->end();
        return true;
    }
    case OpcUaType_ExpandedNodeId:
    {
        const OpcUa_ExpandedNodeId& e = *static_cast<const OpcUa_ExpandedNodeId*>(p);
        UaNodeId id(e.NodeId);
        // Only an id without a URI has a meaningful index to map; with a URI the index is left
        // alone.
        if (e.NamespaceUri.uLength == 0)
        {
            OpcUa_UInt16 mapped = mapIndex(id.nsIndex());
            if (!m_lastMapSucceeded) return true;
            id.changeNamespaceIndex(mapped);
        }
        UaExpandedNodeId expanded(id, UaString(e.NamespaceUri), e.ServerIndex);
        m_out->start(element);
        m_out->element(std::string(prefix) + "Identifier", expanded.xmlText().utf8Text());
        m_out->end();
        return true;
    }
    case OpcUaType_StatusCode:
        m_out->start(element);
        m_out->element(std::string(prefix) + "Code", std::to_string(*static_cast<const OpcUa_StatusCode*>(p)));
        m_out->end();
        return true;
    case OpcUaType_QualifiedName:
    {
        const OpcUa_QualifiedName& q = *static_cast<const OpcUa_QualifiedName*>(p);
        OpcUa_UInt16 ns = mapIndex(q.NamespaceIndex);
        if (!m_lastMapSucceeded) return true;
        // Namespace 0 is the default and is omitted, and a null name is left out, whereas an empty
        // but existing name gives an empty element.
        m_out->start(element);
        if (ns != 0) m_out->element(std::string(prefix) + "NamespaceIndex", std::to_string(ns));
        if (q.Name.strContent) m_out->element(std::string(prefix) + "Name", stringOf(q.Name));
        m_out->end();
        return true;
    }
    case OpcUaType_LocalizedText:
    {
        const OpcUa_LocalizedText& l = *static_cast<const OpcUa_LocalizedText*>(p);
        m_out->start(element);
        if (l.Locale.strContent && l.Locale.uLength > 0) m_out->element(std::string(prefix) + "Locale", stringOf(l.Locale));
        if (l.Text.strContent) m_out->element(std::string(prefix) + "Text", stringOf(l.Text));
        m_out->end();
        return true;
    }
    case OpcUaType_ExtensionObject:
        return writeExtensionObject(*static_cast<const OpcUa_ExtensionObject*>(p), name, prefix, true);
    case OpcUaType_DataValue:
    {
        const OpcUa_DataValue& dv = *static_cast<const OpcUa_DataValue*>(p);
        const size_t depth = m_out->depth();
        m_out->start(element);
        if (dv.Value.Datatype != OpcUaType_Null)
        {
            // The DataValue's Value is a Variant, which holds its own Value element.
            m_out->start(std::string(prefix) + "Value");
            m_out->start(std::string(prefix) + "Value");
            writeValue(dv.Value, nullptr, prefix);
            // Closes both Value elements and stays inside the DataValue, where status and times
            // follow as siblings.
            m_out->endTo(depth + 1);
        }
        if (dv.StatusCode != 0)
        {
            m_out->start(std::string(prefix) + "StatusCode");
            m_out->element(std::string(prefix) + "Code", std::to_string(dv.StatusCode));
            m_out->end();
        }
        // A time of zero means that none was given. Writing it would turn "unknown" into a date in
        // 1601.
        auto stamp = [&](const char* tag, const OpcUa_DateTime& time) {
            if (time.dwLowDateTime != 0 || time.dwHighDateTime != 0)
                m_out->element(std::string(prefix) + tag, dateTimeText(time));
        };
        auto picoseconds = [&](const char* tag, OpcUa_UInt16 value) {
            if (value != 0) m_out->element(std::string(prefix) + tag, std::to_string(value));
        };
        m_out->endTo(depth + 1);
        stamp("SourceTimestamp", dv.SourceTimestamp);
        picoseconds("SourcePicoseconds", dv.SourcePicoseconds);
        stamp("ServerTimestamp", dv.ServerTimestamp);
        picoseconds("ServerPicoseconds", dv.ServerPicoseconds);
        m_out->endTo(depth);
        return true;
    }
    default:
        return false;
    }
}

// Writes an extension object in the best form available: opened as XML fields if the type is
// known, else as its binary body. A wrapped value stands alone and has TypeId and Body around it.
// An unwrapped one is a field of an opened structure and is written inline under the field's name.
// fieldDefinition helps only for bodies without an encoding id. False tells an outer structure to
// fall back to its own bytes.
bool NodesetXmlExport::writeExtensionObject(const OpcUa_ExtensionObject& source, const char* name, const char* prefix,
                                            bool wrapped, const UaStructureDefinition* fieldDefinition)
{
    const std::string wrapperName = std::string(prefix) + (name ? name : "ExtensionObject");
    const size_t depth = m_out->depth();
    if (source.Encoding == OpcUa_ExtensionObjectEncoding_None)
    {
        // No body: the type alone is the value.
        m_out->start(wrapperName);
        const UaNodeId typeId(source.TypeId.NodeId);
        if (!typeId.isNullId())
        {
            const std::string text = nodeIdText(typeId);
            if (m_lastMapSucceeded)
            {
                m_out->start(std::string(prefix) + "TypeId");
                m_out->element(std::string(prefix) + "Identifier", text);
            }
        }
        m_out->endTo(depth);
        return true;
    }
    UaExtensionObjectValue eo(source);
    UaNodeId xmlId;
    if (eo.encoding() == OpcUa_ExtensionObjectEncoding_EncodeableObject)
    {
        const OpcUa_EncodeableType* type = eo.decodedType();
        // A decoded type without a namespace URI belongs to namespace 0, so its XML encoding id is
        // known from the type itself, without the dictionary.
        if (type && !type->NamespaceUri) xmlId = UaNodeId(type->XmlEncodingTypeId, 0);
        // The dictionary's generic values work on encoded bytes, and the fallback writes bytes
        // too, so from here on only the binary form is handled.
        if (eo.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary).isNotGood()) return false;
    }
    if (eo.encoding() != OpcUa_ExtensionObjectEncoding_Binary) return false;
    const UaNodeId encodingId = eo.encodingTypeId();
    UaStructureDefinition structure;
    UaOptionSetDefinition optionSet;
    if (isStructureType(encodingId)) structure = getStructureDefinition(encodingId);
    else if (isOptionSetType(encodingId)) optionSet = getOptionSetDefinition(encodingId);
    // A nested definition without an encoding id gives its values none: the field's definition
    // still reads them.
    if (encodingId.isNullId() && fieldDefinition && !fieldDefinition->isEmptyDefinition())
    {
        structure = *fieldDefinition;
    }
    if (xmlId.isNullId())
    {
        xmlId = !structure.isEmptyDefinition() ? structure.getXmlEncodingId() : optionSet.getXmlEncodingId();
    }
    // A value that stands alone names its XML encoding in its TypeId: a type without one keeps
    // its bytes under the binary encoding id, the form every loader reads. A structure whose
    // names are no XML element names keeps its bytes too.
    const bool canOpen = !wrapped || !xmlId.isNullId();
    // Called inside the swapped buffer for structures, so that the wrapper is dropped along with a
    // body that fails. It leaves Body open; endTo(depth) closes it later.
    auto openWrapper = [&]() {
        m_out->start(wrapperName);
        m_out->start(std::string(prefix) + "TypeId");
        m_out->element(std::string(prefix) + "Identifier", nodeIdText(xmlId));
        m_out->end();
        m_out->start(std::string(prefix) + "Body");
    };
    bool opened = false;
    // The names are checked up front because a bad element name would make the whole document
    // unreadable. A wrapped value passes a null name, since its element is then called after the
    // type. m_depthGuard limits structures nested within each other, and past 32 levels the value
    // is treated as one that can't be opened.
    if (canOpen && !structure.isEmptyDefinition() && m_depthGuard < 32 &&
        hasElementNames(structure, wrapped ? nullptr : name, 0))
    {
        UaGenericStructureValue value;
        UaGenericUnionValue unionValue;
        const bool decoded = structure.isUnion() ? unionValue.setGenericUnion(eo, structure) == 0
                                                 : value.setGenericValue(eo, structure) == 0;
        if (decoded)
        {
            // Built apart from the document, because a field deep inside may prove to have no XML
            // form after much has been written. Only a finished body is appended.
            std::string body;
            std::string saved;
            m_out->closeStartTag();
            saved.swap(m_out->buffer);
            if (wrapped) openWrapper();
            ++m_depthGuard;
            opened = structure.isUnion() ? writeUnionValue(structure, unionValue, wrapped ? nullptr : name, prefix)
                                         : writeStructureBody(structure, value, wrapped ? nullptr : name, prefix);
            --m_depthGuard;
            m_out->endTo(depth);
            body.swap(m_out->buffer);
            m_out->buffer.swap(saved);
            if (opened) m_out->buffer += body;
        }
    }
    if (!opened && canOpen && !optionSet.isEmptyDefinition())
    {
        UaVariant holder;
        holder.assignExtensionObject(eo);
        // The option set reader takes a variant, so the object is put into one first. No separate
        // buffer is needed here, as writeOptionSetValue has no failing path.
        UaGenericOptionSetValue value(holder, optionSet);
        if (wrapped) openWrapper();
        opened = writeOptionSetValue(optionSet, value, wrapped ? nullptr : name, prefix);
        m_out->endTo(depth);
    }
    if (opened) return true;
    // Inside a structure the field must keep its XML form, and a TypeId must name an encoding: the
    // outer value keeps its bytes instead.
    if (!wrapped && ((canOpen && !structure.isEmptyDefinition()) || encodingId.isNullId())) return false;
    const OpcUa_ByteString* bytes = eo.binaryBody();
    m_out->start(wrapperName);
    m_out->start(std::string(prefix) + "TypeId");
    m_out->element(std::string(prefix) + "Identifier", nodeIdText(encodingId));
    m_out->end();
    m_out->start(std::string(prefix) + "Body");
    // The body goes out as base64 under the binary encoding id, unchanged. Namespace indexes
    // inside the bytes are not mapped.
    m_out->element(std::string(prefix) + "ByteString", bytes ? base64(bytes->Data, bytes->Length) : std::string());
    m_out->endTo(depth);
    return true;
}

// Checks each name that would become an element when this type is written, before anything is
// written. A null name stands for "named by its type". The level limit also ends the search in
// types that contain themselves; they count as not writable as XML and keep their bytes.
bool NodesetXmlExport::hasElementNames(const UaStructureDefinition& s, const char* name, int level)
{
    if (level > 32 || !isElementName(name ? std::string(name) : std::string(s.getName().utf8Text()))) return false;
    for (int i = 0; i < s.getChildCount(); ++i)
    {
        const UaStructureField field = s.getField(i);
        const std::string fieldName = field.getName().utf8Text();
        if (!isElementName(fieldName)) return false;
        const UaStructureDefinition nested = field.getStructureDefinition();
        if (!nested.isEmptyDefinition() &&
            !hasElementNames(nested, field.isArrayField() ? nullptr : fieldName.c_str(), level + 1))
        {
            return false;
        }
        if (field.isArrayField() && !field.getEnumDefinition().isEmptyDefinition() &&
            !isElementName(field.getEnumDefinition().getName().utf8Text()))
        {
            return false;
        }
        if (field.isArrayField() && !field.getOptionSetDefinition().isEmptyDefinition() &&
            !isElementName(field.getOptionSetDefinition().getName().utf8Text()))
        {
            return false;
        }
    }
    return true;
}

// Opens the element of a structure or union value: prefixed for standard types, otherwise in the
// namespace of the type's own schema.
std::string NodesetXmlExport::startStructureElement(const UaStructureDefinition& s, const char* name,
                                                    const char* outerPrefix)
{
    const UaNodeId typeId = s.getDataTypeId();
    // The returned prefix is the one the fields must use. A type outside namespace 0 declares its
    // schema as the default namespace, so its fields have none; a standard type passes the outer
    // prefix on, which gives names like "uax:Name". The type's node set index is used here,
    // matching the keys of collectTypesNamespaces.
    if (typeId.nsIndex() != 0)
    {
        m_out->start(name ? name : s.getName().utf8Text());
        setTypesNamespace(typeId.nsIndex());
        return std::string();
    }
    m_out->start(std::string(outerPrefix) + (name ? name : s.getName().utf8Text()));
    return outerPrefix;
}

// A field's value; a single nested structure is written inline under the field's name.
bool NodesetXmlExport::writeFieldValue(const UaVariant& fieldValue, const std::string& fieldName,
                                       const std::string& prefix, const UaStructureDefinition& fieldDefinition)
{
    // Structures take this way so that no TypeId and Body are put around them; arrays and all
    // other types go through writeValue. A null object writes nothing and is no failure.
    if (fieldValue.builtInTypeId() == OpcUaType_ExtensionObject && !fieldValue.isArray())
    {
        const OpcUa_ExtensionObject* eo = ((const OpcUa_Variant*)fieldValue)->Value.ExtensionObject;
        return !eo || writeExtensionObject(*eo, fieldName.c_str(), prefix.c_str(), false, &fieldDefinition);
    }
    return writeValue(*(const OpcUa_Variant*)fieldValue, fieldName.c_str(), prefix.c_str());
}

bool NodesetXmlExport::writeUnionValue(const UaStructureDefinition& s, const UaGenericUnionValue& value,
                                       const char* name, const char* outerPrefix)
{
    const size_t depth = m_out->depth();
    const std::string prefix = startStructureElement(s, name, outerPrefix);
    const int selected = value.getSwitchField();
    // The switch field comes before the member and tells a reader which one follows. A negative
    // selection is written as 0, meaning that no member is set.
    m_out->element(prefix + "SwitchField", std::to_string(selected < 0 ? 0 : selected));
    bool ok = true;
    if (selected > 0 && selected <= s.getChildCount())
    {
        // Members are numbered from 1 in the switch field but from 0 in the definition: a switch
        // of 2 selects getField(1).
        const UaStructureField field = s.getField(selected - 1);
        ok = writeFieldValue(value.getValueAsVariant(), field.getName().utf8Text(), prefix, field.getStructureDefinition());
    }
    m_out->endTo(depth);
    return ok;
}

// Writes the fields in the order of the definition and stops at the first that has no XML form.
// The element is closed on that path too, so the caller finds the depth it started with and can
// drop the text.
bool NodesetXmlExport::writeStructureBody(const UaStructureDefinition& s, const UaGenericStructureValue& value,
                                          const char* name, const char* outerPrefix)
{
    const size_t depth = m_out->depth();
    const std::string prefix = startStructureElement(s, name, outerPrefix);
    for (int i = 0; i < s.getChildCount(); ++i)
    {
        UaStructureField field = s.getField(i);
        const std::string fieldName = field.getName().utf8Text();
        // An absent optional field gets no element at all, which is how a reader tells it from one
        // with a default value.
        if (field.isOptional() && !value.hasFieldData(i)) continue;
        UaEnumDefinition e = field.getEnumDefinition();
        UaOptionSetDefinition o = field.getOptionSetDefinition();
        bool ok = true;
        // Arrays whose entries have a definition need one named element per entry and go to
        // writeArrayField. Arrays of built-in types fall through to the last branch and are
        // written by writeValue.
        if (field.isArrayField() &&
            (!field.getStructureDefinition().isEmptyDefinition() || !e.isEmptyDefinition() || !o.isEmptyDefinition()))
        {
            ok = writeArrayField(field, value, i, prefix);
        }
        else if (!e.isEmptyDefinition() && !field.isArrayField())
        {
            OpcUa_Int32 n = 0;
            value.getFieldValue(i).convertToInt32(n);
            // A number the enumeration does not name has no valid element text: the caller then
            // keeps the value's bytes.
            UaEnumValue ev = e.findEnumValue(n);
            // Both conditions are needed: the lookup result must have a name and must really be
            // for this number. Value 2 named "Open" is written as "Open_2".
            ok = !ev.getName().isZeroLength() && ev.getValue() == n;
            if (ok) m_out->element(prefix + fieldName, std::string(ev.getName().utf8Text()) + "_" + std::to_string(n));
        }
        else if (!o.isEmptyDefinition() && !field.isArrayField())
        {
            UaGenericOptionSetValue option = value.getGenericOptionSet(i);
            ok = writeOptionSetValue(o, option, fieldName.c_str(), prefix.c_str());
        }
        else
        {
            ok = writeFieldValue(value.getFieldValue(i), fieldName, prefix, field.getStructureDefinition());
        }
        if (!ok)
        {
            m_out->endTo(depth);
            return false;
        }
    }
    m_out->endTo(depth);
    return true;
}

// An array field of structures, unions, option sets or enumerations: the field's element holds
// one element per entry, named by the entry's type, as the types schemas list them.
bool NodesetXmlExport::writeArrayField(const UaStructureField& field, const UaGenericStructureValue& value, int index,
                                       const std::string& prefix)
{
    // The kinds are tried in a fixed order: union, structure, option set and, as the rest,
    // enumeration. One entry that can't be written ends its loop through ok, and the field's
    // element is still closed.
    const size_t depth = m_out->depth();
    const UaStructureDefinition nested = field.getStructureDefinition();
    const UaEnumDefinition enumeration = field.getEnumDefinition();
    const UaOptionSetDefinition optionSet = field.getOptionSetDefinition();
    m_out->start(prefix + field.getName().utf8Text());
    bool ok = true;
    if (!nested.isEmptyDefinition() && nested.isUnion())
    {
        const UaGenericUnionValues entries = value.getGenericUnionArray(index);
        // No name is given, so each entry is called after its type. The prefix takes effect for
        // standard types only, since other types declare their own default namespace.
        for (OpcUa_UInt32 k = 0; ok && k < entries.length(); ++k) ok = writeUnionValue(nested, entries[k], nullptr, "uax:");
    }
    else if (!nested.isEmptyDefinition())
    {
        const UaGenericStructureValues entries = value.getGenericValueArray(index);
        for (OpcUa_UInt32 k = 0; ok && k < entries.length(); ++k) ok = writeStructureBody(nested, entries[k], nullptr, "uax:");
    }
    else if (!optionSet.isEmptyDefinition())
    {
        const UaGenericOptionSetValues entries = value.getGenericOptionSetArray(index);
        // Option sets and enumerations don't pass through startStructureElement, so the choice
        // between prefixed and plain names is made here.
        const std::string entryPrefix = optionSet.getDataTypeId().nsIndex() == 0 ? "uax:" : "";
        for (OpcUa_UInt32 k = 0; ok && k < entries.length(); ++k)
        {
            ok = writeOptionSetValue(optionSet, entries[k], optionSet.getName().utf8Text(), entryPrefix.c_str());
        }
    }
    else
    {
        UaInt32Array numbers;
        // Enumeration values are carried as 32-bit numbers. If the field can't be converted,
        // nothing sensible can be listed and the outer value keeps its bytes.
        ok = value.getFieldValue(index).convertToInt32Array(numbers) == OpcUa_Good;
        const std::string entryName = (enumeration.getDataTypeId().nsIndex() == 0 ? "uax:" : "") +
                                      std::string(enumeration.getName().utf8Text());
        for (OpcUa_UInt32 k = 0; ok && k < numbers.length(); ++k)
        {
            // A number the enumeration does not name has no valid text.
            const UaEnumValue named = enumeration.findEnumValue(numbers[k]);
            ok = !named.getName().isZeroLength() && named.getValue() == numbers[k];
            if (ok) m_out->element(entryName, std::string(named.getName().utf8Text()) + "_" + std::to_string(numbers[k]));
        }
    }
    m_out->endTo(depth);
    return ok;
}

// Writes the bits as two base64 byte strings of equal length, Value and ValidBits. The length
// follows from the highest bit in the definition, not from the type's base.
bool NodesetXmlExport::writeOptionSetValue(const UaOptionSetDefinition& d, const UaGenericOptionSetValue& o,
                                           const char* name, const char* prefix)
{
    int bits = 0;
    for (int i = 0; i < d.getChildCount(); ++i)
    {
        // The value of an option is its bit position, so positions 0 and 9 give bits = 10 and (10
        // + 7) / 8 = 2 bytes. Options may come in any order or leave gaps, hence the search for
        // the maximum.
        int bit = d.getOptionBit(i).getValue();
        if (bit + 1 > bits) bits = bit + 1;
    }
    std::vector<OpcUa_Byte> value((size_t)(bits + 7) / 8, 0);
    std::vector<OpcUa_Byte> valid(value.size(), 0);
    for (int i = 0; i < bits; ++i)
    {
        // The lowest bit comes first in each byte. With bits 0 and 9 set the bytes are 01 02,
        // written as "AQI=". Positions that the definition skips are copied as well.
        if (o.getBitValue(i)) value[(size_t)i / 8] |= (OpcUa_Byte)(1u << (i % 8));
        if (o.getValidBit(i)) valid[(size_t)i / 8] |= (OpcUa_Byte)(1u << (i % 8));
    }
    const size_t depth = m_out->depth();
    m_out->start(std::string(prefix) + (name ? name : "OptionSet"));
    m_out->element(std::string(prefix) + "Value", base64(value.data(), (OpcUa_Int32)value.size()));
    m_out->element(std::string(prefix) + "ValidBits", base64(valid.data(), (OpcUa_Int32)valid.size()));
    m_out->endTo(depth);
    return true;
}

} // namespace UaBase
