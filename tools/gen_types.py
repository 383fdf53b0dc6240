#!/usr/bin/env python3
"""Generates the stack's namespace-0 node ids, enumerations and encodeable structures.

Usage: gen_types.py <Opc.Ua.Types.bsd> <NodeIds.csv> <output dir> <number of type sources>

Outputs (all in <output dir>):
  opcua_identifiers.h     OpcUaId_<SymbolicName> for every node id
  opcua_types.h           enumerations, structures, their functions and type records
  opcua_types_internal.h  private helpers of the generated sources
  opcua_types_common.c    enumeration records, OpcUa_KnownEncodeableTypes, array helpers
  opcua_types_<n>.c       structure functions, split by type order
  opcua_types_meta.h/.c   field tables of the structures
"""
import csv
import os
import sys
import xml.etree.ElementTree as ET

OPC_NS = "{http://opcfoundation.org/BinarySchema/}"

# Structures of the schema that are built-in types of the stack (opcua_builtintypes.h).
BUILTIN_STRUCTURES = {
    "XmlElement", "TwoByteNodeId", "FourByteNodeId", "NumericNodeId", "StringNodeId",
    "GuidNodeId", "ByteStringNodeId", "NodeId", "ExpandedNodeId", "DiagnosticInfo",
    "QualifiedName", "LocalizedText", "DataValue", "ExtensionObject", "Variant",
    "StatusCode", "Guid", "ByteString", "String", "DateTime",
}
# Enumerations that only describe built-in encodings.
BUILTIN_ENUMERATIONS = {"NodeIdType"}


class BuiltIn:
    """A built-in field type: its C type, type id and how it is handled."""

    def __init__(self, name, type_id, plain):
        self.name = name          # e.g. "Int32"
        self.ctype = "OpcUa_" + name
        self.type_id = type_id
        self.plain = plain        # plain old data: copied by assignment, nothing to free


BUILTINS = {}
for _name, _id, _plain in [
        ("Boolean", 1, True), ("SByte", 2, True), ("Byte", 3, True), ("Int16", 4, True),
        ("UInt16", 5, True), ("Int32", 6, True), ("UInt32", 7, True), ("Int64", 8, True),
        ("UInt64", 9, True), ("Float", 10, True), ("Double", 11, True), ("String", 12, False),
        ("DateTime", 13, True), ("Guid", 14, True), ("ByteString", 15, False),
        ("XmlElement", 16, False), ("NodeId", 17, False), ("ExpandedNodeId", 18, False),
        ("StatusCode", 19, True), ("QualifiedName", 20, False), ("LocalizedText", 21, False),
        ("ExtensionObject", 22, False), ("DataValue", 23, False), ("Variant", 24, False),
        ("DiagnosticInfo", 25, False)]:
    BUILTINS[_name] = BuiltIn(_name, _id, _plain)

# Integer typedefs for option sets narrower than 32 bits.
OPTIONSET_INT = {8: "Byte", 16: "UInt16", 64: "UInt64"}


class Enumeration:
    def __init__(self, name, bits, option_set, values):
        self.name = name
        self.bits = bits
        self.option_set = option_set
        self.values = values  # [(name, value)]

    @property
    def ctype(self):
        return "OpcUa_" + self.name

    @property
    def as_int(self):
        """The built-in integer that carries it when it is not a 32-bit enum, else None."""
        if self.bits == 32:
            return None
        return OPTIONSET_INT[self.bits]


class Field:
    def __init__(self, name):
        self.name = name
        self.kind = None      # "builtin", "enum", "struct"
        self.builtin = None   # BuiltIn
        self.enum = None      # Enumeration
        self.struct = None    # Structure
        self.array = False

    @property
    def ctype(self):
        if self.enum is not None:
            return self.enum.ctype
        if self.kind == "builtin":
            return self.builtin.ctype
        if self.kind == "enum":
            return self.enum.ctype
        return self.struct.ctype


class Structure:
    def __init__(self, name, base):
        self.name = name
        self.base = base
        self.fields = []
        self.ids = None  # (DataType, binary, xml)

    @property
    def ctype(self):
        return "OpcUa_" + self.name


def fail(msg):
    sys.stderr.write("gen_types.py: %s\n" % msg)
    sys.exit(1)


def read_node_ids(path):
    ids = []
    with open(path, newline="", encoding="utf-8") as f:
        for row in csv.reader(f):
            if len(row) >= 2 and row[0] and row[1].strip().isdigit():
                ids.append((row[0].strip(), int(row[1]), row[2].strip() if len(row) > 2 else ""))
    return ids


def read_schema(path, node_ids):
    root = ET.parse(path).getroot()
    enums = {}
    raw_structs = []
    for e in root:
        tag = e.tag.replace(OPC_NS, "")
        name = e.get("Name")
        if tag == "EnumeratedType":
            if name in BUILTIN_ENUMERATIONS:
                continue
            values = [(v.get("Name"), int(v.get("Value"))) for v in e.findall(OPC_NS + "EnumeratedValue")]
            bits = int(e.get("LengthInBits", "32"))
            option_set = e.get("IsOptionSet") == "true"
            if bits != 32 and (not option_set or bits not in OPTIONSET_INT):
                fail("enumeration %s: unsupported length %d" % (name, bits))
            enums[name] = Enumeration(name, bits, option_set, values)
        elif tag == "StructuredType":
            if name in BUILTIN_STRUCTURES:
                continue
            raw_structs.append(e)

    structs = {}
    for e in raw_structs:
        base = e.get("BaseType", "")
        structs[e.get("Name")] = Structure(e.get("Name"), base.split(":")[-1])

    for e in raw_structs:
        s = structs[e.get("Name")]
        raw_fields = e.findall(OPC_NS + "Field")
        length_fields = {f.get("LengthField") for f in raw_fields if f.get("LengthField")}
        for f in raw_fields:
            fname = f.get("Name")
            tname = f.get("TypeName")
            if f.get("SwitchField") or f.get("SwitchValue") or tname == "opc:Bit":
                # Optional fields and unions need an encoding mask; the namespace-0 schema
                # has none outside the built-ins. Refuse rather than mis-encode.
                fail("%s.%s: optional fields and unions are not supported" % (s.name, fname))
            if fname in length_fields:
                continue  # the count of the following array
            fld = Field(fname)
            lf = f.get("LengthField")
            if lf:
                fld.array = True
                if not lf.startswith("NoOf"):
                    fail("%s.%s: unexpected length field %s" % (s.name, fname, lf))
            prefix, _, short = tname.partition(":")
            if short in BUILTINS and (prefix in ("opc", "ua") or short not in structs):
                fld.kind = "builtin"
                fld.builtin = BUILTINS[short]
            elif short in enums:
                e2 = enums[short]
                if e2.as_int:
                    fld.kind = "builtin"
                    fld.builtin = BUILTINS[e2.as_int]
                    fld.enum = e2
                else:
                    fld.kind = "enum"
                    fld.enum = e2
            elif short in structs:
                fld.kind = "struct"
                fld.struct = structs[short]
            else:
                fail("%s.%s: unknown type %s" % (s.name, fname, tname))
            if fld.array and lf != "NoOf" + fname:
                # keep the schema's count name; ours is always NoOf<Field>
                fail("%s.%s: count field %s" % (s.name, fname, lf))
            s.fields.append(fld)
        dt = node_ids.get(s.name)
        binary = node_ids.get(s.name + "_Encoding_DefaultBinary")
        xml = node_ids.get(s.name + "_Encoding_DefaultXml")
        if dt is None or binary is None or xml is None:
            fail("structure %s: missing node ids" % s.name)
        s.ids = (dt, binary, xml)
    ordered = [structs[e.get("Name")] for e in raw_structs]
    return list(enums.values()), ordered


def definition_order(structs):
    """Structures ordered so that inline members are defined before use."""
    done = set()
    out = []

    def visit(s, stack):
        if s.name in done:
            return
        if s.name in stack:
            fail("structure %s contains itself" % s.name)
        stack.add(s.name)
        for f in s.fields:
            if f.kind == "struct" and not f.array:
                visit(f.struct, stack)
        stack.discard(s.name)
        done.add(s.name)
        out.append(s)

    for s in structs:
        visit(s, set())
    return out


HEADER_NOTE = "/* Generated by tools/gen_types.py: do not edit. */\n"


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                os.utime(path, None)
                return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


# ------------------------------------------------------------------------------ identifiers

def gen_identifiers(node_ids):
    out = [HEADER_NOTE, "#ifndef OPCUA_IDENTIFIERS_H\n#define OPCUA_IDENTIFIERS_H\n\n"]
    for name, value, _ in node_ids:
        out.append("#define OpcUaId_%s %d\n" % (name, value))
    out.append("\n#endif\n")
    return "".join(out)


# ------------------------------------------------------------------------------ public header

def gen_header(enums, structs):
    o = [HEADER_NOTE]
    o.append("/* The standard enumerations and structures of namespace 0. */\n")
    o.append("#ifndef OPCUA_TYPES_H\n#define OPCUA_TYPES_H\n\n")
    o.append('#include "opcua_platformdefs.h"\n#include "opcua_builtintypes.h"\n\n')
    o.append("OPCUA_BEGIN_EXTERN_C\n\nstruct _OpcUa_Encoder;\nstruct _OpcUa_Decoder;\n\n")

    o.append("/* ------------------------------------------------------------ enumerations */\n")
    for e in enums:
        if e.as_int:
            o.append("typedef OpcUa_%s OpcUa_%s;\n" % (e.as_int, e.name))
            for vn, vv in e.values:
                o.append("#define OpcUa_%s_%s ((OpcUa_%s)%d)\n" % (e.name, vn, e.as_int, vv))
        else:
            o.append("typedef enum _OpcUa_%s\n{\n" % e.name)
            for vn, vv in e.values:
                o.append("    OpcUa_%s_%s = %d,\n" % (e.name, vn, vv))
            # keeps the enumeration 32 bits wide whatever the compiler options
            o.append("    _OpcUa_%s_MaxEnumerationValue = OpcUa_Int32_Max\n} OpcUa_%s;\n" % (e.name, e.name))
        o.append("extern OpcUa_EnumeratedType OpcUa_%s_EnumeratedType;\n\n" % e.name)

    o.append("/* ------------------------------------------------------------ structures */\n")
    for s in structs:
        o.append("typedef struct _OpcUa_%s OpcUa_%s;\n" % (s.name, s.name))
    o.append("\n")
    for s in definition_order(structs):
        o.append("struct _OpcUa_%s\n{\n" % s.name)
        if not s.fields:
            o.append("    OpcUa_Byte Reserved; /* no fields */\n")
        for f in s.fields:
            if f.array:
                o.append("    OpcUa_Int32 NoOf%s;\n    %s* %s;\n" % (f.name, f.ctype, f.name))
            else:
                o.append("    %s %s;\n" % (f.ctype, f.name))
        o.append("};\n\n")

    for s in structs:
        t = s.ctype
        o.append("OpcUa_Void       %s_Initialize(%s* pValue);\n" % (t, t))
        o.append("OpcUa_Void       %s_Clear(%s* pValue);\n" % (t, t))
        o.append("OpcUa_StatusCode %s_GetSize(%s* pValue, struct _OpcUa_Encoder* pEncoder, OpcUa_Int32* pSize);\n" % (t, t))
        o.append("OpcUa_StatusCode %s_Encode(%s* pValue, struct _OpcUa_Encoder* pEncoder);\n" % (t, t))
        o.append("OpcUa_StatusCode %s_Decode(%s* pValue, struct _OpcUa_Decoder* pDecoder);\n" % (t, t))
        o.append("OpcUa_Int        %s_Compare(const %s* pValue1, const %s* pValue2);\n" % (t, t, t))
        o.append("OpcUa_StatusCode %s_Copy(const %s* pSource, %s** ppCopy);\n" % (t, t, t))
        o.append("OpcUa_StatusCode %s_CopyTo(const %s* pSource, %s* pDestination);\n" % (t, t, t))
        o.append("extern struct _OpcUa_EncodeableType %s_EncodeableType;\n\n" % t)

    o.append("/* Every structure type above, null-terminated. */\n")
    o.append("extern OpcUa_EncodeableType* OpcUa_KnownEncodeableTypes[];\n")
    o.append("/* Every enumeration above, null-terminated. */\n")
    o.append("extern OpcUa_EnumeratedType* OpcUa_KnownEnumeratedTypes[];\n\n")
    o.append("OPCUA_END_EXTERN_C\n\n#endif\n")
    return "".join(o)


# ------------------------------------------------------------------------------ private header

INTERNAL_HEAD = r"""/* Helpers shared by the generated structure functions. */
#ifndef OPCUA_TYPES_INTERNAL_H
#define OPCUA_TYPES_INTERNAL_H

#include <string.h>
#include "opcua_platformdefs.h"
#include "opcua_statuscodes.h"
#include "opcua_memory.h"
#include "opcua_string.h"
#include "opcua_builtintypes.h"
#include "opcua_encoder.h"
#include "opcua_decoder.h"
#include "opcua_identifiers.h"
#include "opcua_types.h"

#define OPCUA_TYPES_CHECK(x) do { uStatus = (x); if (OpcUa_IsBad(uStatus)) { goto Error; } } while (0)
#define OPCUA_TYPES_SIZE(x) do { uStatus = (x); if (OpcUa_IsBad(uStatus) || iField < 0) { goto Error; } iSize += iField; } while (0)
#define OPCUA_TYPES_CMP(x) do { iResult = (x); if (iResult != 0) { return iResult; } } while (0)
#define OPCUA_TYPES_CMP_NUM(a, b) (((a) < (b)) ? -1 : (((a) > (b)) ? 1 : 0))

/* Element count of an array field: non-positive counts and null arrays are empty. */
#define OPCUA_TYPES_COUNT(p, n) (((p) != OpcUa_Null && (n) > 0) ? (n) : 0)

static inline OpcUa_Int OpcUa_Types_CompareBoolean(const OpcUa_Boolean* a, const OpcUa_Boolean* b)
{
    return (OpcUa_Int)(*a != 0) - (OpcUa_Int)(*b != 0);
}

/* NaN equals NaN so that a value compares equal to its own copy. */
static inline OpcUa_Int OpcUa_Types_CompareDouble(const OpcUa_Double* a, const OpcUa_Double* b)
{
    if (*a < *b) { return -1; }
    if (*a > *b) { return 1; }
    if (*a == *b) { return 0; }
    if (*a != *a) { return (*b != *b) ? 0 : 1; }
    return -1;
}

static inline OpcUa_Int OpcUa_Types_CompareFloat(const OpcUa_Float* a, const OpcUa_Float* b)
{
    OpcUa_Double da = *a, db = *b;
    return OpcUa_Types_CompareDouble(&da, &db);
}

static inline OpcUa_Int OpcUa_Types_CompareDateTime(const OpcUa_DateTime* a, const OpcUa_DateTime* b)
{
    if (a->dwHighDateTime != b->dwHighDateTime) { return (a->dwHighDateTime < b->dwHighDateTime) ? -1 : 1; }
    return OPCUA_TYPES_CMP_NUM(a->dwLowDateTime, b->dwLowDateTime);
}

static inline OpcUa_Int OpcUa_Types_CompareGuid(const OpcUa_Guid* a, const OpcUa_Guid* b)
{
    return memcmp(a, b, sizeof(OpcUa_Guid));
}

/* Null sorts before empty; then by length and bytes. */
static inline OpcUa_Int OpcUa_Types_CompareString(const OpcUa_String* a, const OpcUa_String* b)
{
    OpcUa_Int iResult;
    if (a->strContent == OpcUa_Null || b->strContent == OpcUa_Null)
    {
        return (OpcUa_Int)(a->strContent != OpcUa_Null) - (OpcUa_Int)(b->strContent != OpcUa_Null);
    }
    if (a->uLength != b->uLength) { return (a->uLength < b->uLength) ? -1 : 1; }
    iResult = memcmp(a->strContent, b->strContent, a->uLength);
    return (iResult < 0) ? -1 : ((iResult > 0) ? 1 : 0);
}

/* Deep copy keeping null and empty apart; the target is cleared first. */
static inline OpcUa_StatusCode OpcUa_Types_CopyString(const OpcUa_String* pSource, OpcUa_String* pDestination)
{
    if (pSource->strContent == OpcUa_Null)
    {
        OpcUa_String_Clear(pDestination);
        return OpcUa_Good;
    }
    return OpcUa_String_StrnCpy(pDestination, pSource, OPCUA_STRING_LENDONTCARE);
}

/* A block for nCount elements of nElementSize bytes, or null when it would not fit. */
static inline OpcUa_Void* OpcUa_Types_AllocArray(OpcUa_Int32 nCount, OpcUa_UInt32 nElementSize)
{
    if (nCount <= 0 || (OpcUa_UInt64)nCount * nElementSize > 0xFFFFFFFFu) { return OpcUa_Null; }
    return OpcUa_Memory_Alloc((OpcUa_UInt32)nCount * nElementSize);
}

/* Arrays of structures, through their type records. */
OpcUa_Void       OpcUa_Types_ClearEncodeableArray(OpcUa_Void* pArray, OpcUa_Int32 nCount, OpcUa_EncodeableType* pType);
OpcUa_StatusCode OpcUa_Types_CopyEncodeableArray(const OpcUa_Void* pSource, OpcUa_Int32 nCount, OpcUa_EncodeableType* pType,
                                                 OpcUa_Void** ppDestination, OpcUa_Int32* pDestinationCount);
OpcUa_Int        OpcUa_Types_CompareEncodeableArray(const OpcUa_Void* pArray1, OpcUa_Int32 nCount1,
                                                    const OpcUa_Void* pArray2, OpcUa_Int32 nCount2, OpcUa_EncodeableType* pType);

"""

PLAIN_ARRAY = r"""static inline OpcUa_StatusCode OpcUa_Types_CopyArray_{N}(const {T}* pSource, OpcUa_Int32 nCount, {T}** ppDestination, OpcUa_Int32* pDestinationCount)
{{
    *ppDestination = OpcUa_Null;
    *pDestinationCount = nCount < 0 ? -1 : 0; /* a null array stays null */
    nCount = OPCUA_TYPES_COUNT(pSource, nCount);
    if (nCount == 0) {{ return OpcUa_Good; }}
    *ppDestination = ({T}*)OpcUa_Types_AllocArray(nCount, sizeof({T}));
    if (*ppDestination == OpcUa_Null) {{ return OpcUa_BadOutOfMemory; }}
    memcpy(*ppDestination, pSource, (size_t)nCount * sizeof({T}));
    *pDestinationCount = nCount;
    return OpcUa_Good;
}}

static inline OpcUa_Int OpcUa_Types_CompareArray_{N}(const {T}* pArray1, OpcUa_Int32 nCount1, const {T}* pArray2, OpcUa_Int32 nCount2)
{{
    OpcUa_Int32 i;
    OpcUa_Int iResult;
    nCount1 = OPCUA_TYPES_COUNT(pArray1, nCount1);
    nCount2 = OPCUA_TYPES_COUNT(pArray2, nCount2);
    if (nCount1 != nCount2) {{ return (nCount1 < nCount2) ? -1 : 1; }}
    for (i = 0; i < nCount1; i++)
    {{
        iResult = {CMP};
        if (iResult != 0) {{ return iResult; }}
    }}
    return 0;
}}

"""

OWNING_ARRAY = r"""static inline OpcUa_Void OpcUa_Types_ClearArray_{N}({T}* pArray, OpcUa_Int32 nCount)
{{
    OpcUa_Int32 i;
    if (pArray == OpcUa_Null) {{ return; }}
    for (i = 0; i < nCount; i++) {{ {CLEAR}(&pArray[i]); }}
    OpcUa_Memory_Free(pArray);
}}

static inline OpcUa_StatusCode OpcUa_Types_CopyArray_{N}(const {T}* pSource, OpcUa_Int32 nCount, {T}** ppDestination, OpcUa_Int32* pDestinationCount)
{{
    OpcUa_Int32 i;
    OpcUa_StatusCode uStatus;
    {T}* pArray;
    *ppDestination = OpcUa_Null;
    *pDestinationCount = nCount < 0 ? -1 : 0; /* a null array stays null */
    nCount = OPCUA_TYPES_COUNT(pSource, nCount);
    if (nCount == 0) {{ return OpcUa_Good; }}
    pArray = ({T}*)OpcUa_Types_AllocArray(nCount, sizeof({T}));
    if (pArray == OpcUa_Null) {{ return OpcUa_BadOutOfMemory; }}
    memset(pArray, 0, (size_t)nCount * sizeof({T}));
    for (i = 0; i < nCount; i++) {{ {INIT}(&pArray[i]); }}
    for (i = 0; i < nCount; i++)
    {{
        uStatus = {COPY}(&pSource[i], &pArray[i]);
        if (OpcUa_IsBad(uStatus))
        {{
            OpcUa_Types_ClearArray_{N}(pArray, nCount);
            return uStatus;
        }}
    }}
    *ppDestination = pArray;
    *pDestinationCount = nCount;
    return OpcUa_Good;
}}

static inline OpcUa_Int OpcUa_Types_CompareArray_{N}(const {T}* pArray1, OpcUa_Int32 nCount1, const {T}* pArray2, OpcUa_Int32 nCount2)
{{
    OpcUa_Int32 i;
    OpcUa_Int iResult;
    nCount1 = OPCUA_TYPES_COUNT(pArray1, nCount1);
    nCount2 = OPCUA_TYPES_COUNT(pArray2, nCount2);
    if (nCount1 != nCount2) {{ return (nCount1 < nCount2) ? -1 : 1; }}
    for (i = 0; i < nCount1; i++)
    {{
        iResult = {CMP}(&pArray1[i], &pArray2[i]);
        if (iResult != 0) {{ return (iResult < 0) ? -1 : 1; }}
    }}
    return 0;
}}

"""


def builtin_ops(b):
    """(initialize, clear, copyto, compare) function names of an owning built-in."""
    n = b.name
    if n == "String":
        return ("OpcUa_String_Initialize", "OpcUa_String_Clear", "OpcUa_Types_CopyString",
                "OpcUa_Types_CompareString")
    return ("OpcUa_%s_Initialize" % n, "OpcUa_%s_Clear" % n, "OpcUa_%s_CopyTo" % n,
            "OpcUa_%s_Compare" % n)


def plain_compare_expr(b, a1, a2):
    """Compare expression of two plain built-in lvalues."""
    n = b.name
    if n == "Boolean":
        return "OpcUa_Types_CompareBoolean(&%s, &%s)" % (a1, a2)
    if n in ("Float", "Double", "DateTime", "Guid"):
        return "OpcUa_Types_Compare%s(&%s, &%s)" % (n, a1, a2)
    return "OPCUA_TYPES_CMP_NUM(%s, %s)" % (a1, a2)


def gen_internal():
    o = [HEADER_NOTE, INTERNAL_HEAD]
    for b in BUILTINS.values():
        if b.plain:
            o.append(PLAIN_ARRAY.format(N=b.name, T=b.ctype,
                                        CMP=plain_compare_expr(b, "pArray1[i]", "pArray2[i]")))
        else:
            init, clear, copy, cmp = builtin_ops(b)
            o.append(OWNING_ARRAY.format(N=b.name, T=b.ctype, INIT=init, CLEAR=clear, COPY=copy, CMP=cmp))
    o.append("#endif\n")
    return "".join(o)


# ------------------------------------------------------------------------------ common source

COMMON_HELPERS = r"""
OpcUa_Void OpcUa_Types_ClearEncodeableArray(OpcUa_Void* pArray, OpcUa_Int32 nCount, OpcUa_EncodeableType* pType)
{
    OpcUa_Int32 i;
    OpcUa_Byte* pElement = (OpcUa_Byte*)pArray;
    if (pArray == OpcUa_Null) { return; }
    for (i = 0; i < nCount; i++, pElement += pType->AllocationSize) { pType->Clear(pElement); }
    OpcUa_Memory_Free(pArray);
}

OpcUa_StatusCode OpcUa_Types_CopyEncodeableArray(const OpcUa_Void* pSource, OpcUa_Int32 nCount, OpcUa_EncodeableType* pType,
                                                 OpcUa_Void** ppDestination, OpcUa_Int32* pDestinationCount)
{
    OpcUa_Int32 i;
    OpcUa_StatusCode uStatus;
    OpcUa_Byte* pArray;
    *ppDestination = OpcUa_Null;
    *pDestinationCount = nCount < 0 ? -1 : 0; /* a null array stays null */
    nCount = OPCUA_TYPES_COUNT(pSource, nCount);
    if (nCount == 0) { return OpcUa_Good; }
    pArray = (OpcUa_Byte*)OpcUa_Types_AllocArray(nCount, pType->AllocationSize);
    if (pArray == OpcUa_Null) { return OpcUa_BadOutOfMemory; }
    for (i = 0; i < nCount; i++) { pType->Initialize(pArray + (size_t)i * pType->AllocationSize); }
    for (i = 0; i < nCount; i++)
    {
        uStatus = pType->CopyTo((const OpcUa_Byte*)pSource + (size_t)i * pType->AllocationSize,
                                pArray + (size_t)i * pType->AllocationSize);
        if (OpcUa_IsBad(uStatus))
        {
            OpcUa_Types_ClearEncodeableArray(pArray, nCount, pType);
            return uStatus;
        }
    }
    *ppDestination = pArray;
    *pDestinationCount = nCount;
    return OpcUa_Good;
}

OpcUa_Int OpcUa_Types_CompareEncodeableArray(const OpcUa_Void* pArray1, OpcUa_Int32 nCount1,
                                             const OpcUa_Void* pArray2, OpcUa_Int32 nCount2, OpcUa_EncodeableType* pType)
{
    OpcUa_Int32 i;
    OpcUa_Int iResult;
    nCount1 = OPCUA_TYPES_COUNT(pArray1, nCount1);
    nCount2 = OPCUA_TYPES_COUNT(pArray2, nCount2);
    if (nCount1 != nCount2) { return (nCount1 < nCount2) ? -1 : 1; }
    for (i = 0; i < nCount1; i++)
    {
        iResult = pType->Compare((const OpcUa_Byte*)pArray1 + (size_t)i * pType->AllocationSize,
                                 (const OpcUa_Byte*)pArray2 + (size_t)i * pType->AllocationSize);
        if (iResult != 0) { return (iResult < 0) ? -1 : 1; }
    }
    return 0;
}
"""


def c_string(s):
    return '"%s"' % s.replace("\\", "\\\\").replace('"', '\\"')


def gen_common(enums, structs):
    o = [HEADER_NOTE, '#include "opcua_types_internal.h"\n\n']
    o.append("/* ------------------------------------------------------------ enumerations */\n")
    for e in enums:
        o.append("static OpcUa_EnumeratedValue g_OpcUa_%s_EnumeratedValues[] =\n{\n" % e.name)
        for vn, vv in e.values:
            o.append("    { %s, %d },\n" % (c_string(vn), vv))
        o.append("    { OpcUa_Null, 0 }\n};\n")
        o.append("OpcUa_EnumeratedType OpcUa_%s_EnumeratedType = { %s, g_OpcUa_%s_EnumeratedValues };\n\n"
                 % (e.name, c_string(e.name), e.name))
    o.append("OpcUa_EnumeratedType* OpcUa_KnownEnumeratedTypes[] =\n{\n")
    for e in enums:
        o.append("    &OpcUa_%s_EnumeratedType,\n" % e.name)
    o.append("    OpcUa_Null\n};\n\n")
    o.append("/* ------------------------------------------------------------ known types */\n")
    o.append("OpcUa_EncodeableType* OpcUa_KnownEncodeableTypes[] =\n{\n")
    for s in structs:
        o.append("    &%s_EncodeableType,\n" % s.ctype)
    o.append("    OpcUa_Null\n};\n")
    o.append(COMMON_HELPERS)
    return "".join(o)


# ------------------------------------------------------------------------------ structure sources

def gen_initialize(s):
    o = ["OpcUa_Void %s_Initialize(%s* a_pValue)\n{\n" % (s.ctype, s.ctype)]
    o.append("    if (a_pValue == OpcUa_Null) { return; }\n")
    o.append("    memset(a_pValue, 0, sizeof(%s));\n" % s.ctype)
    for f in s.fields:
        if f.array:
            continue
        if f.kind == "builtin" and not f.builtin.plain:
            o.append("    %s(&a_pValue->%s);\n" % (builtin_ops(f.builtin)[0], f.name))
        elif f.kind == "struct":
            o.append("    %s_Initialize(&a_pValue->%s);\n" % (f.struct.ctype, f.name))
    o.append("}\n\n")
    return "".join(o)


def gen_clear(s):
    o = ["OpcUa_Void %s_Clear(%s* a_pValue)\n{\n" % (s.ctype, s.ctype)]
    o.append("    if (a_pValue == OpcUa_Null) { return; }\n")
    for f in s.fields:
        fn = f.name
        if f.array:
            if f.kind == "struct":
                o.append("    OpcUa_Types_ClearEncodeableArray(a_pValue->%s, a_pValue->NoOf%s, &%s_EncodeableType);\n"
                         % (fn, fn, f.struct.ctype))
            elif f.kind == "builtin" and not f.builtin.plain:
                o.append("    OpcUa_Types_ClearArray_%s(a_pValue->%s, a_pValue->NoOf%s);\n" % (f.builtin.name, fn, fn))
            else:
                o.append("    OpcUa_Memory_Free(a_pValue->%s);\n" % fn)
        elif f.kind == "builtin" and not f.builtin.plain:
            o.append("    %s(&a_pValue->%s);\n" % (builtin_ops(f.builtin)[1], fn))
        elif f.kind == "struct":
            o.append("    %s_Clear(&a_pValue->%s);\n" % (f.struct.ctype, fn))
    o.append("    %s_Initialize(a_pValue);\n}\n\n" % s.ctype)
    return "".join(o)


def write_call(f, size_arg):
    """The encoder call that writes field f (size_arg: "OpcUa_Null" or "&iField")."""
    fn = f.name
    q = c_string(fn)
    if f.array:
        if f.kind == "builtin":
            return "a_pEncoder->Write%sArray(a_pEncoder, %s, a_pValue->%s, a_pValue->NoOf%s, %s)" % (
                f.builtin.name, q, fn, fn, size_arg)
        if f.kind == "enum":
            return ("a_pEncoder->WriteEnumeratedArray(a_pEncoder, %s, (const OpcUa_Int32*)a_pValue->%s, "
                    "a_pValue->NoOf%s, &%s_EnumeratedType, %s)" % (q, fn, fn, f.enum.ctype, size_arg))
        return ("a_pEncoder->WriteEncodeableArray(a_pEncoder, %s, a_pValue->%s, a_pValue->NoOf%s, "
                "&%s_EncodeableType, %s)" % (q, fn, fn, f.struct.ctype, size_arg))
    if f.kind == "builtin":
        return "a_pEncoder->Write%s(a_pEncoder, %s, &a_pValue->%s, %s)" % (f.builtin.name, q, fn, size_arg)
    if f.kind == "enum":
        return ("a_pEncoder->WriteEnumerated(a_pEncoder, %s, (const OpcUa_Int32*)&a_pValue->%s, "
                "&%s_EnumeratedType, %s)" % (q, fn, f.enum.ctype, size_arg))
    if size_arg == "OpcUa_Null":
        return "%s_Encode(&a_pValue->%s, a_pEncoder)" % (f.struct.ctype, fn)
    return "%s_GetSize(&a_pValue->%s, a_pEncoder, %s)" % (f.struct.ctype, fn, size_arg)


def gen_getsize(s):
    o = ["OpcUa_StatusCode %s_GetSize(%s* a_pValue, struct _OpcUa_Encoder* a_pEncoder, OpcUa_Int32* a_pSize)\n{\n"
         % (s.ctype, s.ctype)]
    if s.fields:
        o.append("    OpcUa_StatusCode uStatus = OpcUa_Good;\n    OpcUa_Int32 iSize = 0;\n    OpcUa_Int32 iField = 0;\n")
    o.append("    if (a_pSize == OpcUa_Null) { return OpcUa_BadInvalidArgument; }\n")
    o.append("    *a_pSize = -1;\n")
    o.append("    if (a_pValue == OpcUa_Null || a_pEncoder == OpcUa_Null) { return OpcUa_BadInvalidArgument; }\n")
    if not s.fields:
        o.append("    *a_pSize = 0;\n    return OpcUa_Good;\n}\n\n")
        return "".join(o)
    for f in s.fields:
        o.append("    OPCUA_TYPES_SIZE(%s);\n" % write_call(f, "&iField"))
    o.append("    *a_pSize = iSize;\n    return OpcUa_Good;\nError:\n")
    o.append("    return OpcUa_IsBad(uStatus) ? uStatus : OpcUa_BadEncodingError;\n}\n\n")
    return "".join(o)


def gen_encode(s):
    o = ["OpcUa_StatusCode %s_Encode(%s* a_pValue, struct _OpcUa_Encoder* a_pEncoder)\n{\n" % (s.ctype, s.ctype)]
    if s.fields:
        o.append("    OpcUa_StatusCode uStatus = OpcUa_Good;\n")
    o.append("    if (a_pValue == OpcUa_Null || a_pEncoder == OpcUa_Null) { return OpcUa_BadInvalidArgument; }\n")
    if not s.fields:
        o.append("    return OpcUa_Good;\n}\n\n")
        return "".join(o)
    for f in s.fields:
        o.append("    OPCUA_TYPES_CHECK(%s);\n" % write_call(f, "OpcUa_Null"))
    o.append("    return OpcUa_Good;\nError:\n    return uStatus;\n}\n\n")
    return "".join(o)


def gen_decode(s):
    o = ["OpcUa_StatusCode %s_Decode(%s* a_pValue, struct _OpcUa_Decoder* a_pDecoder)\n{\n" % (s.ctype, s.ctype)]
    needs_int = any(f.kind == "enum" and not f.array for f in s.fields)
    needs_arr = any(f.array and f.kind in ("enum", "struct") for f in s.fields)
    if s.fields:
        o.append("    OpcUa_StatusCode uStatus = OpcUa_Good;\n")
    if needs_int:
        o.append("    OpcUa_Int32 iValue = 0;\n")
    if needs_arr:
        o.append("    OpcUa_Void* pArray = OpcUa_Null;\n")
    o.append("    if (a_pValue == OpcUa_Null || a_pDecoder == OpcUa_Null) { return OpcUa_BadInvalidArgument; }\n")
    o.append("    %s_Initialize(a_pValue);\n" % s.ctype)
    if not s.fields:
        o.append("    return OpcUa_Good;\n}\n\n")
        return "".join(o)
    for f in s.fields:
        fn = f.name
        q = c_string(fn)
        if f.array:
            if f.kind == "builtin":
                o.append("    OPCUA_TYPES_CHECK(a_pDecoder->Read%sArray(a_pDecoder, %s, &a_pValue->%s, &a_pValue->NoOf%s));\n"
                         % (f.builtin.name, q, fn, fn))
            else:
                if f.kind == "enum":
                    o.append("    uStatus = a_pDecoder->ReadEnumeratedArray(a_pDecoder, %s, &%s_EnumeratedType, "
                             "(OpcUa_Int32**)&pArray, &a_pValue->NoOf%s);\n" % (q, f.enum.ctype, fn))
                else:
                    o.append("    uStatus = a_pDecoder->ReadEncodeableArray(a_pDecoder, %s, &%s_EncodeableType, "
                             "&pArray, &a_pValue->NoOf%s);\n" % (q, f.struct.ctype, fn))
                o.append("    a_pValue->%s = (%s*)pArray;\n    pArray = OpcUa_Null;\n" % (fn, f.ctype))
                o.append("    OPCUA_TYPES_CHECK(uStatus);\n")
        elif f.kind == "builtin":
            o.append("    OPCUA_TYPES_CHECK(a_pDecoder->Read%s(a_pDecoder, %s, &a_pValue->%s));\n" % (f.builtin.name, q, fn))
        elif f.kind == "enum":
            o.append("    OPCUA_TYPES_CHECK(a_pDecoder->ReadEnumerated(a_pDecoder, %s, &%s_EnumeratedType, &iValue));\n"
                     % (q, f.enum.ctype))
            o.append("    a_pValue->%s = (%s)iValue;\n" % (fn, f.ctype))
        else:
            o.append("    OPCUA_TYPES_CHECK(%s_Decode(&a_pValue->%s, a_pDecoder));\n" % (f.struct.ctype, fn))
    o.append("    return OpcUa_Good;\nError:\n    %s_Clear(a_pValue);\n    return uStatus;\n}\n\n" % s.ctype)
    return "".join(o)


def gen_compare(s):
    o = ["OpcUa_Int %s_Compare(const %s* a_pValue1, const %s* a_pValue2)\n{\n" % (s.ctype, s.ctype, s.ctype)]
    if s.fields:
        o.append("    OpcUa_Int iResult;\n")
    o.append("    if (a_pValue1 == a_pValue2) { return 0; }\n")
    o.append("    if (a_pValue1 == OpcUa_Null) { return -1; }\n")
    o.append("    if (a_pValue2 == OpcUa_Null) { return 1; }\n")
    for f in s.fields:
        fn = f.name
        a1 = "a_pValue1->" + fn
        a2 = "a_pValue2->" + fn
        if f.array:
            if f.kind == "struct":
                e = "OpcUa_Types_CompareEncodeableArray(%s, a_pValue1->NoOf%s, %s, a_pValue2->NoOf%s, &%s_EncodeableType)" % (
                    a1, fn, a2, fn, f.struct.ctype)
            elif f.kind == "enum":
                e = "OpcUa_Types_CompareArray_Int32((const OpcUa_Int32*)%s, a_pValue1->NoOf%s, (const OpcUa_Int32*)%s, a_pValue2->NoOf%s)" % (
                    a1, fn, a2, fn)
            else:
                e = "OpcUa_Types_CompareArray_%s(%s, a_pValue1->NoOf%s, %s, a_pValue2->NoOf%s)" % (
                    f.builtin.name, a1, fn, a2, fn)
        elif f.kind == "struct":
            e = "%s_Compare(&%s, &%s)" % (f.struct.ctype, a1, a2)
        elif f.kind == "enum":
            e = "OPCUA_TYPES_CMP_NUM((OpcUa_Int32)%s, (OpcUa_Int32)%s)" % (a1, a2)
        elif f.builtin.plain:
            e = plain_compare_expr(f.builtin, a1, a2)
        else:
            e = "%s(&%s, &%s)" % (builtin_ops(f.builtin)[3], a1, a2)
        o.append("    OPCUA_TYPES_CMP(%s);\n" % e)
    o.append("    return 0;\n}\n\n")
    return "".join(o)


def gen_copyto(s):
    t = s.ctype
    o = ["OpcUa_StatusCode %s_CopyTo(const %s* a_pSource, %s* a_pDestination)\n{\n" % (t, t, t)]
    owning = [f for f in s.fields if f.array or f.kind == "struct" or (f.kind == "builtin" and not f.builtin.plain)]
    has_arr = any(f.array and f.kind in ("enum", "struct") for f in s.fields)
    if owning:
        o.append("    OpcUa_StatusCode uStatus = OpcUa_Good;\n")
    if has_arr:
        o.append("    OpcUa_Void* pArray = OpcUa_Null;\n")
    o.append("    if (a_pSource == OpcUa_Null || a_pDestination == OpcUa_Null) { return OpcUa_BadInvalidArgument; }\n")
    o.append("    if (a_pSource == a_pDestination) { return OpcUa_Good; }\n")
    o.append("    %s_Clear(a_pDestination);\n" % t)
    for f in s.fields:
        fn = f.name
        src = "a_pSource->" + fn
        dst = "a_pDestination->" + fn
        if f.array:
            if f.kind == "struct":
                o.append("    uStatus = OpcUa_Types_CopyEncodeableArray(%s, a_pSource->NoOf%s, &%s_EncodeableType, "
                         "&pArray, &a_pDestination->NoOf%s);\n" % (src, fn, f.struct.ctype, fn))
                o.append("    %s = (%s*)pArray;\n    OPCUA_TYPES_CHECK(uStatus);\n" % (dst, f.ctype))
            elif f.kind == "enum":
                o.append("    uStatus = OpcUa_Types_CopyArray_Int32((const OpcUa_Int32*)%s, a_pSource->NoOf%s, "
                         "(OpcUa_Int32**)&pArray, &a_pDestination->NoOf%s);\n" % (src, fn, fn))
                o.append("    %s = (%s*)pArray;\n    OPCUA_TYPES_CHECK(uStatus);\n" % (dst, f.ctype))
            else:
                o.append("    OPCUA_TYPES_CHECK(OpcUa_Types_CopyArray_%s(%s, a_pSource->NoOf%s, &%s, &a_pDestination->NoOf%s));\n"
                         % (f.builtin.name, src, fn, dst, fn))
        elif f.kind == "struct":
            o.append("    OPCUA_TYPES_CHECK(%s_CopyTo(&%s, &%s));\n" % (f.struct.ctype, src, dst))
        elif f.kind == "enum" or f.builtin.plain:
            o.append("    %s = %s;\n" % (dst, src))
        else:
            o.append("    OPCUA_TYPES_CHECK(%s(&%s, &%s));\n" % (builtin_ops(f.builtin)[2], src, dst))
    if owning:
        o.append("    return OpcUa_Good;\nError:\n    %s_Clear(a_pDestination);\n    return uStatus;\n}\n\n" % t)
    else:
        o.append("    return OpcUa_Good;\n}\n\n")
    return "".join(o)


def gen_copy(s):
    t = s.ctype
    return ("OpcUa_StatusCode {t}_Copy(const {t}* a_pSource, {t}** a_ppCopy)\n{{\n"
            "    OpcUa_StatusCode uStatus;\n"
            "    {t}* pCopy;\n"
            "    if (a_ppCopy == OpcUa_Null) {{ return OpcUa_BadInvalidArgument; }}\n"
            "    *a_ppCopy = OpcUa_Null;\n"
            "    if (a_pSource == OpcUa_Null) {{ return OpcUa_BadInvalidArgument; }}\n"
            "    pCopy = ({t}*)OpcUa_Memory_Alloc(sizeof({t}));\n"
            "    if (pCopy == OpcUa_Null) {{ return OpcUa_BadOutOfMemory; }}\n"
            "    {t}_Initialize(pCopy);\n"
            "    uStatus = {t}_CopyTo(a_pSource, pCopy);\n"
            "    if (OpcUa_IsBad(uStatus))\n    {{\n        OpcUa_Memory_Free(pCopy);\n        return uStatus;\n    }}\n"
            "    *a_ppCopy = pCopy;\n"
            "    return OpcUa_Good;\n}}\n\n").format(t=t)


def gen_record(s):
    t = s.ctype
    return ("struct _OpcUa_EncodeableType {t}_EncodeableType =\n{{\n"
            "    {name},\n    OpcUaId_{n},\n    OpcUaId_{n}_Encoding_DefaultBinary,\n    OpcUaId_{n}_Encoding_DefaultXml,\n"
            "    OpcUa_Null,\n    sizeof({t}),\n"
            "    (OpcUa_EncodeableObject_PfnInitialize*){t}_Initialize,\n"
            "    (OpcUa_EncodeableObject_PfnClear*){t}_Clear,\n"
            "    (OpcUa_EncodeableObject_PfnGetSize*){t}_GetSize,\n"
            "    (OpcUa_EncodeableObject_PfnEncode*){t}_Encode,\n"
            "    (OpcUa_EncodeableObject_PfnDecode*){t}_Decode,\n"
            "    (OpcUa_EncodeableObject_PfnCompare*){t}_Compare,\n"
            "    (OpcUa_EncodeableObject_PfnCopy*){t}_Copy,\n"
            "    (OpcUa_EncodeableObject_PfnCopyTo*){t}_CopyTo\n}};\n\n").format(t=t, n=s.name, name=c_string(s.name))


def gen_source(structs):
    o = [HEADER_NOTE, '#include "opcua_types_internal.h"\n\n']
    for s in structs:
        o.append("/* ============================================================ %s */\n" % s.name)
        o.append(gen_initialize(s))
        o.append(gen_clear(s))
        o.append(gen_getsize(s))
        o.append(gen_encode(s))
        o.append(gen_decode(s))
        o.append(gen_compare(s))
        o.append(gen_copyto(s))
        o.append(gen_copy(s))
        o.append(gen_record(s))
    return "".join(o)


def split_evenly(structs, parts):
    """Splits the type list into contiguous chunks of similar field counts."""
    weights = [len(s.fields) + 4 for s in structs]
    total = sum(weights)
    chunks = [[] for _ in range(parts)]
    acc = 0
    for s, w in zip(structs, weights):
        idx = min(parts - 1, acc * parts // total)
        chunks[idx].append(s)
        acc += w
    return chunks


# ------------------------------------------------------------------------------ meta tables

META_HEADER = r"""/* Field tables of the standard structures: for generic code (tests, tools) that walks
   structures without knowing them. */
#ifndef OPCUA_TYPES_META_H
#define OPCUA_TYPES_META_H

#include "opcua_platformdefs.h"
#include "opcua_builtintypes.h"

OPCUA_BEGIN_EXTERN_C

#define OpcUa_FieldKind_BuiltIn     0 /* BuiltInType gives the type */
#define OpcUa_FieldKind_Enumeration 1 /* a 32-bit enumeration, EnumeratedType gives the values */
#define OpcUa_FieldKind_Structure   2 /* EncodeableType gives the structure, held inline */

typedef struct _OpcUa_FieldMeta
{
    const OpcUa_CharA*    Name;          /* as in the schema */
    OpcUa_Byte            Kind;          /* OpcUa_FieldKind_* */
    OpcUa_Byte            BuiltInType;   /* OpcUaType_* for built-ins (also option sets narrower than 32 bits) */
    OpcUa_Boolean         IsArray;       /* Int32 count at CountOffset, element pointer at Offset */
    OpcUa_UInt16          CountOffset;
    OpcUa_UInt16          Offset;
    OpcUa_EncodeableType* EncodeableType;
    OpcUa_EnumeratedType* EnumeratedType; /* enumerations and option sets */
} OpcUa_FieldMeta;

typedef struct _OpcUa_StructureMeta
{
    OpcUa_EncodeableType*  Type;
    OpcUa_UInt32           NoOfFields;
    const OpcUa_FieldMeta* Fields;       /* in wire order */
} OpcUa_StructureMeta;

/* One entry per standard structure, in the order of OpcUa_KnownEncodeableTypes. */
extern const OpcUa_StructureMeta OpcUa_StructureMetas[];
extern const OpcUa_UInt32        OpcUa_StructureMetaCount;

/* The table of a standard structure, or null. */
const OpcUa_StructureMeta* OpcUa_StructureMeta_Find(const OpcUa_EncodeableType* pType);

OPCUA_END_EXTERN_C
#endif
"""


def gen_meta_source(structs):
    o = [HEADER_NOTE, '#include <stddef.h>\n#include "opcua_types.h"\n#include "opcua_types_meta.h"\n\n']
    for s in structs:
        if not s.fields:
            continue
        o.append("static const OpcUa_FieldMeta g_%s_Fields[] =\n{\n" % s.name)
        for f in s.fields:
            kind = {"builtin": "OpcUa_FieldKind_BuiltIn", "enum": "OpcUa_FieldKind_Enumeration",
                    "struct": "OpcUa_FieldKind_Structure"}[f.kind]
            bt = f.builtin.type_id if f.kind == "builtin" else 0
            count = "offsetof(%s, NoOf%s)" % (s.ctype, f.name) if f.array else "0"
            et = "&%s_EncodeableType" % f.struct.ctype if f.kind == "struct" else "OpcUa_Null"
            en = "&%s_EnumeratedType" % f.enum.ctype if f.enum else "OpcUa_Null"
            o.append("    { %s, %s, %d, %d, %s, offsetof(%s, %s), %s, %s },\n" % (
                c_string(f.name), kind, bt, 1 if f.array else 0, count, s.ctype, f.name, et, en))
        o.append("};\n\n")
    o.append("const OpcUa_StructureMeta OpcUa_StructureMetas[] =\n{\n")
    for s in structs:
        if s.fields:
            o.append("    { &%s_EncodeableType, %d, g_%s_Fields },\n" % (s.ctype, len(s.fields), s.name))
        else:
            o.append("    { &%s_EncodeableType, 0, OpcUa_Null },\n" % s.ctype)
    o.append("};\n\nconst OpcUa_UInt32 OpcUa_StructureMetaCount = %d;\n\n" % len(structs))
    o.append("const OpcUa_StructureMeta* OpcUa_StructureMeta_Find(const OpcUa_EncodeableType* pType)\n{\n"
             "    OpcUa_UInt32 i;\n"
             "    for (i = 0; i < OpcUa_StructureMetaCount; i++)\n    {\n"
             "        if (OpcUa_StructureMetas[i].Type == pType) { return &OpcUa_StructureMetas[i]; }\n    }\n"
             "    return OpcUa_Null;\n}\n")
    return "".join(o)


# ------------------------------------------------------------------------------ main

def main():
    if len(sys.argv) != 5:
        fail("usage: gen_types.py <types.bsd> <NodeIds.csv> <output dir> <number of type sources>")
    bsd, ids_csv, out_dir, parts = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    node_list = read_node_ids(ids_csv)
    node_ids = {n: v for n, v, _ in node_list}
    enums, structs = read_schema(bsd, node_ids)
    os.makedirs(out_dir, exist_ok=True)

    def out(name, text):
        write_if_changed(os.path.join(out_dir, name), text)

    out("opcua_identifiers.h", gen_identifiers(node_list))
    out("opcua_types.h", gen_header(enums, structs))
    out("opcua_types_internal.h", gen_internal())
    out("opcua_types_common.c", gen_common(enums, structs))
    for i, chunk in enumerate(split_evenly(structs, parts)):
        out("opcua_types_%d.c" % (i + 1), gen_source(chunk))
    out("opcua_types_meta.h", HEADER_NOTE + META_HEADER)
    out("opcua_types_meta.c", gen_meta_source(structs))


if __name__ == "__main__":
    main()
