#!/usr/bin/env python3
"""Generates the embedded PubSub stack's namespace-0 structure dictionary.

Usage: gen_embedded_dict.py <Opc.Ua.Types.bsd> <NodeIds.csv> <output dir>

Outputs (in <output dir>):
  embeddedstack/ua_ns0_types.h  C records of the described structures and their type indices
  ua_dict_ns0.c                 simple types, field and structure tables, encoding index
"""
import csv
import os
import re
import sys
import xml.etree.ElementTree as ET

OPC = "{http://opcfoundation.org/BinarySchema/}"

# Built-in types: (type index, data type id, C type, record size expression, compare, copy, clear)
BUILTIN = [
    ("Boolean", 1, "uint8_t"), ("SByte", 2, "int8_t"), ("Byte", 3, "uint8_t"), ("Int16", 4, "int16_t"),
    ("UInt16", 5, "uint16_t"), ("Int32", 6, "int32_t"), ("UInt32", 7, "uint32_t"), ("Int64", 8, "int64_t"),
    ("UInt64", 9, "uint64_t"), ("Float", 10, "float"), ("Double", 11, "double"), ("String", 12, "ua_string"),
    ("DateTime", 13, "int64_t"), ("Guid", 14, "ua_guid"), ("ByteString", 15, "ua_bytestring"),
    ("XmlElement", 16, "ua_bytestring"), ("NodeId", 17, "ua_nodeid"), ("ExpandedNodeId", 18, "ua_expandednodeid"),
    ("StatusCode", 19, "uint32_t"), ("QualifiedName", 20, "ua_qualifiedname"),
    ("LocalizedText", 21, "ua_localizedtext"), ("Variant", 24, "ua_variant"), ("DataValue", 23, "ua_datavalue"),
    ("ExtensionObject", 22, "ua_extensionobject"), ("DiagnosticInfo", 25, "ua_diagnosticinfo"),
]
# Types whose records own no memory.
PLAIN_BUILTINS = {"Boolean", "SByte", "Byte", "Int16", "UInt16", "Int32", "UInt32", "Int64", "UInt64", "Float",
                  "Double", "DateTime", "Guid", "StatusCode"}
COMPARE = {
    "Boolean": "ua_boolean_compare", "SByte": "ua_sbyte_compare", "Byte": "ua_byte_compare",
    "Int16": "ua_int16_compare", "UInt16": "ua_uint16_compare", "Int32": "ua_int32_compare",
    "UInt32": "ua_uint32_compare", "Int64": "ua_int64_compare", "UInt64": "ua_uint64_compare",
    "Float": "ua_float_compare", "Double": "ua_double_compare", "String": "ua_string_compare",
    "DateTime": "ua_datetime_compare", "Guid": "ua_guid_compare", "ByteString": "ua_bytestring_compare",
    "XmlElement": "ua_bytestring_compare", "NodeId": "ua_nodeid_compare",
    "ExpandedNodeId": "ua_expandednodeid_compare", "StatusCode": "ua_statuscode_compare",
    "QualifiedName": "ua_qualifiedname_compare", "LocalizedText": "ua_localizedtext_compare",
    "Variant": "ua_variant_compare", "DataValue": "ua_datavalue_compare",
    "ExtensionObject": "ua_extensionobject_compare", "DiagnosticInfo": "ua_diagnosticinfo_compare",
}
OWNED = {"String": "string", "ByteString": "bytestring", "XmlElement": "bytestring", "NodeId": "nodeid",
         "ExpandedNodeId": "expandednodeid", "QualifiedName": "qualifiedname", "LocalizedText": "localizedtext",
         "Variant": "variant", "DataValue": "datavalue", "ExtensionObject": "extensionobject",
         "DiagnosticInfo": "diagnosticinfo"}

ENUMERATIONS = [
    "ApplicationType", "AxisScaleEnumeration", "BrokerTransportQualityOfService", "BrowseDirection",
    "BrowseResultMask", "DataChangeTrigger", "DataSetOrderingType", "DeadbandType", "DiagnosticsLevel",
    "ExceptionDeviationFormat", "FilterOperator", "HistoryUpdateType", "IdType", "IdentityCriteriaType",
    "MessageSecurityMode", "ModelChangeStructureVerbMask", "MonitoringMode", "NamingRuleType", "NodeAttributesMask",
    "NodeClass", "OpenFileMode", "OverrideValueHandling", "PerformUpdateType",
    "PubSubDiagnosticsCounterClassification", "PubSubState", "RedundancySupport", "SecurityTokenRequestType",
    "ServerState", "StructureType", "TimestampsToReturn", "TrustListMasks", "UserTokenType",
]
OPTION_SETS = [
    "AccessLevelExType", "AccessLevelType", "AccessRestrictionType", "AttributeWriteMask", "DataSetFieldContentMask",
    "DataSetFieldFlags", "EventNotifierType", "JsonDataSetMessageContentMask", "JsonNetworkMessageContentMask",
    "PermissionType", "UadpDataSetMessageContentMask", "UadpNetworkMessageContentMask",
]
STRUCTURES = [
    "RolePermissionType", "StructureDefinition", "EnumDefinition", "StructureField", "EnumField", "Argument",
    "UserTokenPolicy", "ApplicationDescription", "EndpointDescription", "BuildInfo", "ChannelSecurityToken",
    "ServerStatusDataType", "Range", "EUInformation", "EnumValueType", "TimeZoneDataType", "AxisInformation",
    "TrustListDataType", "OptionSet", "PublishedVariableDataType", "DataSetMetaDataType", "FieldMetaData",
    "KeyValuePair", "ConfigurationVersionDataType", "FieldTargetDataType", "SimpleTypeDescription",
    "UABinaryFileDataType", "WriterGroupDataType", "StructureDescription", "EnumDescription",
    "NetworkAddressUrlDataType", "ReaderGroupDataType", "PubSubConfigurationDataType",
    "DatagramWriterGroupTransportDataType", "PublishedDataSetDataType", "PublishedDataItemsDataType",
    "DataSetWriterDataType", "PubSubConnectionDataType", "DataSetReaderDataType", "TargetVariablesDataType",
    "SubscribedDataSetMirrorDataType", "UadpWriterGroupMessageDataType", "UadpDataSetWriterMessageDataType",
    "UadpDataSetReaderMessageDataType", "DatagramConnectionTransportDataType",
]


def fail(msg):
    sys.stderr.write("gen_embedded_dict: %s\n" % msg)
    sys.exit(1)


def snake(name):
    s = re.sub(r"([A-Z]+)([A-Z][a-z])", r"\1_\2", name)
    s = re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", s)
    return s.lower()


def local(type_name):
    return type_name.split(":", 1)[1]


def main():
    if len(sys.argv) != 4:
        fail("usage: gen_embedded_dict.py <Opc.Ua.Types.bsd> <NodeIds.csv> <output dir>")
    bsd, ids_csv, out_dir = sys.argv[1:]
    ids = {}
    with open(ids_csv, newline="") as f:
        for row in csv.reader(f):
            if len(row) >= 2:
                ids[row[0]] = int(row[1])
    root = ET.parse(bsd).getroot()
    enums = {}
    structs = {}
    for e in root:
        name = e.get("Name")
        if e.tag == OPC + "EnumeratedType":
            enums[name] = (int(e.get("LengthInBits", "32")), e.get("IsOptionSet") == "true")
        elif e.tag == OPC + "StructuredType":
            raw = e.findall(OPC + "Field")
            lengths = {f.get("LengthField") for f in raw if f.get("LengthField")}
            fields = []
            for f in raw:
                if f.get("Name") in lengths:
                    continue
                if f.get("TypeName") == "opc:Bit" or f.get("SwitchField"):
                    fields = None
                    break
                fields.append((f.get("Name"), local(f.get("TypeName")), bool(f.get("LengthField"))))
            structs[name] = fields

    builtin_index = {}
    for i, b in enumerate(BUILTIN):
        builtin_index[b[0]] = i + 1
    enum_index = {n: 26 + i for i, n in enumerate(ENUMERATIONS)}
    opt_index = {n: 58 + i for i, n in enumerate(OPTION_SETS)}
    for n in ENUMERATIONS:
        if n not in enums or enums[n][1]:
            fail("%s is not an enumeration of the schema" % n)
    opt_width = {}
    for n in OPTION_SETS:
        if n not in enums or not enums[n][1]:
            fail("%s is not an option set of the schema" % n)
        opt_width[n] = enums[n][0] // 8
    order = sorted(STRUCTURES, key=lambda n: ids[n])
    struct_index = {n: 70 + i for i, n in enumerate(order)}
    for n in order:
        if structs.get(n) is None:
            fail("structure %s missing from the schema or has optional fields" % n)

    def ctype(t):
        if t in builtin_index:
            return BUILTIN[builtin_index[t] - 1][2]
        if t in enum_index:
            return "int32_t"
        if t in opt_index:
            return {1: "uint8_t", 2: "uint16_t", 4: "uint32_t"}[opt_width[t]]
        if t in struct_index:
            return "ua_" + t.lower()
        fail("field type %s is not described" % t)

    def type_index(t):
        for table in (builtin_index, enum_index, opt_index, struct_index):
            if t in table:
                return table[t]
        fail("field type %s is not described" % t)

    plain_cache = {}

    def is_plain(t):
        if t in PLAIN_BUILTINS or t in enum_index or t in opt_index:
            return True
        if t in builtin_index:
            return False
        if t not in plain_cache:
            plain_cache[t] = all(not arr and is_plain(ft) for _, ft, arr in structs[t])
        return plain_cache[t]

    # Records in dependency order.
    emitted, out_order = set(), []

    def visit(n):
        if n in emitted:
            return
        emitted.add(n)
        for _, ft, arr in structs[n]:
            if ft in struct_index and not arr:
                visit(ft)
        out_order.append(n)

    for n in order:
        visit(n)

    h = ["/* Generated by tools/gen_embedded_dict.py from the standard's type schema. Do not edit. */\n",
         "#ifndef EMBEDDEDSTACK_UA_NS0_TYPES_H\n#define EMBEDDEDSTACK_UA_NS0_TYPES_H\n\n",
         "#include <embeddedstack/ua_types.h>\n\n#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n"]
    for n in order:
        h.append("typedef struct ua_%s ua_%s;\n" % (n.lower(), n.lower()))
    h.append("\n")
    for n in out_order:
        h.append("struct ua_%s {\n" % n.lower())
        for fname, ft, arr in structs[n]:
            c = ctype(ft)
            if arr:
                h.append("    %s* %s;\n    int32_t no_of_%s;\n" % (c, snake(fname), snake(fname)))
            else:
                h.append("    %s %s;\n" % (c, snake(fname)))
        h.append("};\n\n")
    for n in order:
        h.append("#define UA_NS0_%s_INDEX %d\n" % (snake(n).upper(), struct_index[n]))
    for n in order:
        h.append("#define UA_NS0_%s_ENCODING_ID %d\n" % (snake(n).upper(), ids[n + "_Encoding_DefaultBinary"]))
    h.append("\n#ifdef __cplusplus\n}\n#endif\n#endif\n")

    c = ["/* Generated by tools/gen_embedded_dict.py from the standard's type schema. Do not edit. */\n",
         "#include <embeddedstack/ua_dict.h>\n#include <embeddedstack/ua_ns0_types.h>\n\n#include <stddef.h>\n\n"]
    for name, kind in (("string", "ua_string"), ("bytestring", "ua_bytestring"), ("nodeid", "ua_nodeid"),
                       ("expandednodeid", "ua_expandednodeid"), ("qualifiedname", "ua_qualifiedname"),
                       ("localizedtext", "ua_localizedtext"), ("variant", "ua_variant"),
                       ("datavalue", "ua_datavalue"), ("extensionobject", "ua_extensionobject"),
                       ("diagnosticinfo", "ua_diagnosticinfo")):
        c.append("static int copy_%s(void* d, const void* s) { return ua_%s_copy((%s*)d, (const %s*)s); }\n"
                 % (name, name, kind, kind))
        c.append("static void clear_%s(void* v) { ua_%s_clear((%s*)v); }\n" % (name, name, kind))
    c.append("\n#define CMP(f) ((ua_compare_fn)(f))\n\n")
    c.append("static const ua_dict_type ns0_types[UA_DICT_NS0_SIMPLE_TYPES] = {\n    {0, 0, NULL, NULL, NULL},\n")
    for name, tid, ct in BUILTIN:
        if name in OWNED:
            c.append("    {%d, sizeof(%s), CMP(%s), copy_%s, clear_%s},\n"
                     % (tid, ct, COMPARE[name], OWNED[name], OWNED[name]))
        else:
            c.append("    {%d, sizeof(%s), CMP(%s), NULL, NULL},\n" % (tid, ct, COMPARE[name]))
    for n in ENUMERATIONS:
        c.append("    {%d, 4, CMP(ua_int32_compare), NULL, NULL}, /* %s */\n" % (ids[n], n))
    for n in OPTION_SETS:
        w = opt_width[n]
        cmpf = {1: "ua_byte_compare", 2: "ua_uint16_compare", 4: "ua_uint32_compare"}[w]
        c.append("    {%d, %d, CMP(%s), NULL, NULL}, /* %s */\n" % (ids[n], w, cmpf, n))
    c.append("};\n\n")
    for n in order:
        c.append("static const ua_dict_field fields_%s[] = {\n" % n)
        for fname, ft, arr in structs[n]:
            flags = ["UA_DICT_IS_NS0_FIELD"]
            if arr:
                flags.append("UA_DICT_IS_ARRAY")
            if is_plain(ft):
                flags.append("UA_DICT_IS_PLAIN")
            c.append("    {\"%s\", %d, %s, 0, offsetof(ua_%s, %s)},\n"
                     % (fname, type_index(ft), " | ".join(flags), n.lower(), snake(fname)))
        c.append("};\n")
    c.append("\nstatic const ua_dict_structure ns0_structures[%d] = {\n" % len(order))
    for n in order:
        c.append("    {\"%s\", fields_%s, %d, %d, %d, sizeof(ua_%s)},\n"
                 % (n, n, ids[n + "_Encoding_DefaultBinary"], ids[n], len(structs[n]), n.lower()))
    c.append("};\n\n")
    enc = sorted((ids[n + "_Encoding_DefaultBinary"], i) for i, n in enumerate(order))
    c.append("static const ua_dict_encoding_index ns0_encodings[%d] = {\n" % len(enc))
    for e, i in enc:
        c.append("    {%d, %d}, /* %s */\n" % (e, i, order[i]))
    c.append("};\n\n")
    c.append("ua_dict_table ua_dict_ns0_table = {\n    0, UA_DICT_NS0_SIMPLE_TYPES, %d, %d, 1, 1,\n"
             "    ns0_types, NULL, ns0_structures, ns0_encodings};\n" % (len(order), len(enc)))

    os.makedirs(os.path.join(out_dir, "embeddedstack"), exist_ok=True)
    for path, text in ((os.path.join(out_dir, "embeddedstack", "ua_ns0_types.h"), "".join(h)),
                       (os.path.join(out_dir, "ua_dict_ns0.c"), "".join(c))):
        old = None
        if os.path.exists(path):
            with open(path) as f:
                old = f.read()
        if old != text:
            with open(path, "w") as f:
                f.write(text)


if __name__ == "__main__":
    main()
