#!/usr/bin/env python3
"""Generates the builders of the standard namespace-0 data type definitions from the nodeset.

Usage: gen_standard_dictionary.py <Opc.Ua.NodeSet2.xml> <output directory>

Writes uastandarddictionary_builders.h (one add<Name>Definition per type) and
uastandarddictionary_tables.cpp (the rows the builders read, and addStandardTypeDefinitions).

Every DataType of the nodeset except the built-in types (1..25) and Enumeration (29) gets a
builder: simple types, option sets, enumerations and structures. Inherited structure fields are
repeated ahead of a subtype's own fields. Simple types and option sets carry no documentation.

Registration order (the builders look their field types up in the dictionary they fill):
simple types by the text of their id, option sets by storage code and name, enumerations by
name, then structures by a walk of the subtype tree in name order that takes each structure as
soon as every structure its fields name is registered, repeated until all are taken.
"""

import os
import sys
import xml.etree.ElementTree as ET

NS = {"u": "http://opcfoundation.org/UA/2011/03/UANodeSet.xsd"}
# Documentation links of the nodeset start with the standard's online reference; the tables keep
# the path after it.
REFERENCE_BASE = "https://reference.opcfoundation.org"

BUILT_IN_LAST = 25
STRUCTURE = 22
BASE_DATA_TYPE = 24
ENUMERATION = 29
# Storage code of an option set by the DataType it derives from.
OPTION_SET_CODES = {3: 0, 5: 1, 7: 2, 9: 3}


def node_id(text):
    if not text.startswith("i="):
        raise ValueError("unexpected node id %r" % text)
    return int(text[2:])


def name_key(name):
    return name.lower()


class DataType:
    def __init__(self, element):
        self.id = node_id(element.get("NodeId"))
        self.name = element.get("SymbolicName") or element.get("BrowseName")
        self.is_abstract = element.get("IsAbstract") == "true"
        doc = element.find("u:Documentation", NS)
        self.documentation = doc.text.strip() if doc is not None and doc.text else ""
        if self.documentation:
            if not self.documentation.startswith(REFERENCE_BASE + "/"):
                raise ValueError("%s: unexpected documentation %r" % (self.name, self.documentation))
            self.documentation = self.documentation[len(REFERENCE_BASE):]
        self.base = None
        self.encodings = []
        for ref in element.find("u:References", NS).findall("u:Reference", NS):
            if ref.get("ReferenceType") == "HasSubtype" and ref.get("IsForward") == "false":
                self.base = node_id(ref.text.strip())
            elif ref.get("ReferenceType") == "HasEncoding" and ref.get("IsForward", "true") != "false":
                self.encodings.append(node_id(ref.text.strip()))
        self.definition = element.find("u:Definition", NS)
        self.kind = None
        self.fields = []  # structures: (name, data type, is array, allow subtypes), inherited first
        self.values = []  # enumerations and option sets: (name, value)
        self.binary_id = 0
        self.xml_id = 0


def load(path):
    root = ET.parse(path).getroot()
    types = {}
    for element in root.findall("u:UADataType", NS):
        t = DataType(element)
        types[t.id] = t
    # Encoding objects name their DataType by an inverse HasEncoding reference (some DataTypes
    # also list them forward).
    encoding_names = {}
    for element in root.findall("u:UAObject", NS):
        encoding = node_id(element.get("NodeId"))
        encoding_names[encoding] = element.get("BrowseName")
        for ref in element.find("u:References", NS).findall("u:Reference", NS):
            if ref.get("ReferenceType") == "HasEncoding" and ref.get("IsForward") == "false":
                owner = types.get(node_id(ref.text.strip()))
                if owner is not None and encoding not in owner.encodings:
                    owner.encodings.append(encoding)
    for t in types.values():
        for e in t.encodings:
            if encoding_names.get(e) == "Default Binary":
                t.binary_id = e
            elif encoding_names.get(e) == "Default XML":
                t.xml_id = e
    return types


def derives_from(types, t, ancestor):
    while t is not None:
        if t.id == ancestor:
            return True
        t = types.get(t.base)
    return False


def built_in_of(types, t):
    while t is not None and not (1 <= t.id <= BUILT_IN_LAST):
        t = types.get(t.base)
    return t.id if t is not None else 0


def own_fields(t):
    fields = []
    if t.definition is not None:
        for f in t.definition.findall("u:Field", NS):
            if f.get("IsOptional") == "true":
                raise ValueError("%s: optional fields are not expected" % t.name)
            rank = f.get("ValueRank", "-1")
            if rank not in ("-1", "1"):
                raise ValueError("%s: value rank %s is not expected" % (t.name, rank))
            # A field without DataType is BaseDataType (the nodeset schema's default).
            data_type = node_id(f.get("DataType", "i=%d" % BASE_DATA_TYPE))
            fields.append((f.get("Name"), data_type, rank == "1", f.get("AllowSubTypes") == "true"))
    return fields


def classify(types):
    for t in types.values():
        if 1 <= t.id <= BUILT_IN_LAST or t.id == ENUMERATION:
            t.kind = "builtin"
        elif t.definition is not None and t.definition.get("IsOptionSet") == "true":
            t.kind = "optionset"
            t.values = [(f.get("Name"), int(f.get("Value"))) for f in t.definition.findall("u:Field", NS)]
            t.code = OPTION_SET_CODES[built_in_of(types, t)]
        elif derives_from(types, t, ENUMERATION):
            t.kind = "enumeration"
            t.values = [(f.get("Name"), int(f.get("Value"))) for f in t.definition.findall("u:Field", NS)]
        elif derives_from(types, t, STRUCTURE):
            t.kind = "structure"
        else:
            t.kind = "simple"
            t.built_in = built_in_of(types, t)
    for t in types.values():
        if t.kind == "structure":
            chain = []
            s = t
            while s is not None and s.id != STRUCTURE:
                chain.append(s)
                s = types.get(s.base)
            for s in reversed(chain):
                t.fields.extend(own_fields(s))


def structure_order(types):
    structures = {t.id: t for t in types.values() if t.kind == "structure"}
    children = {}
    for t in structures.values():
        children.setdefault(t.base, []).append(t)
    for c in children.values():
        c.sort(key=lambda t: name_key(t.name))
    order = []
    done = set()

    def ready(t):
        return all(f[1] not in structures or f[1] in done for f in t.fields)

    def walk(parent):
        for t in children.get(parent, []):
            if t.id not in done:
                if t.base != STRUCTURE and t.base not in done:
                    continue
                if not ready(t):
                    continue
                done.add(t.id)
                order.append(t)
            walk(t.id)

    while len(done) < len(structures):
        before = len(done)
        walk(STRUCTURE)
        if len(done) == before:
            raise ValueError("structures that refer to each other: %s" % sorted(
                s.name for s in structures.values() if s.id not in done))
    return order


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def generate(types, out_dir):
    simple = sorted((t for t in types.values() if t.kind == "simple"), key=lambda t: str(t.id))
    option_sets = sorted((t for t in types.values() if t.kind == "optionset"), key=lambda t: (t.code, name_key(t.name)))
    enumerations = sorted((t for t in types.values() if t.kind == "enumeration"), key=lambda t: name_key(t.name))
    structures = structure_order(types)
    attach = {"enumeration": "UaStdAttach_Enumeration", "optionset": "UaStdAttach_OptionSet", "structure": "UaStdAttach_Structure"}

    h = []
    h.append("/* Generated by tools/gen_standard_dictionary.py from Opc.Ua.NodeSet2.xml: do not edit. */")
    h.append("/* One builder per standard data type: creates its definition, registers it in the dictionary and")
    h.append("   appends a copy to the list. */")
    h.append("#ifndef UABASE_UASTANDARDDICTIONARY_BUILDERS_H")
    h.append("#define UABASE_UASTANDARDDICTIONARY_BUILDERS_H")
    h.append("")
    h.append('#include <uabase/uastandarddictionary.h>')
    h.append("")
    for kind, rows, list_type in (("simple", simple, "UaStandardSimpleList"),
                                  ("optionset", option_sets, "UaStandardOptionSetList"),
                                  ("enumeration", enumerations, "UaStandardEnumList"),
                                  ("structure", structures, "UaStandardStructureList")):
        for t in rows:
            h.append("void add%sDefinition(%s& list, UaDataTypeDictionaryBase* dictionary);" % (t.name, list_type))
        h.append("")
    h.append("#endif")

    c = []
    c.append("/* Generated by tools/gen_standard_dictionary.py from Opc.Ua.NodeSet2.xml: do not edit. */")
    c.append('#include "uastandarddictionary_builders.h"')
    c.append('#include "uastandarddictionary_p.h"')
    c.append("")
    c.append("namespace")
    c.append("{")
    c.append("const UaStdSimpleRow s_simpleTypes[] = {")
    for t in simple:
        c.append("    {%s, %d, %d, %d, %s}," % (c_string(t.name), t.id, t.base, t.built_in, "true" if t.is_abstract else "false"))
    c.append("};")
    c.append("")
    for t in option_sets + enumerations:
        c.append("const UaStdValueRow s_values%d[] = {" % t.id)
        for name, value in t.values:
            c.append("    {%s, %d}," % (c_string(name), value))
        c.append("};")
    c.append("")
    c.append("const UaStdOptionSetRow s_optionSets[] = {")
    for t in option_sets:
        c.append("    {%s, %d, %d, s_values%d, %d}," % (c_string(t.name), t.id, t.code, t.id, len(t.values)))
    c.append("};")
    c.append("")
    c.append("const UaStdEnumRow s_enumerations[] = {")
    for t in enumerations:
        c.append("    {%s, %d, %s, s_values%d, %d}," % (c_string(t.name), t.id, c_string(t.documentation), t.id, len(t.values)))
    c.append("};")
    c.append("")
    for t in structures:
        if not t.fields:
            continue
        c.append("const UaStdFieldRow s_fields%d[] = {" % t.id)
        for name, data_type, is_array, allow_subtypes in t.fields:
            target = types.get(data_type)
            kind = attach.get(target.kind if target is not None else None, "UaStdAttach_None")
            c.append("    {%s, %d, %s, %s, %s}," % (c_string(name), data_type, kind, "true" if is_array else "false",
                                                   "true" if allow_subtypes else "false"))
        c.append("};")
    c.append("")
    c.append("const UaStdStructureRow s_structures[] = {")
    for t in structures:
        fields = "s_fields%d" % t.id if t.fields else "nullptr"
        c.append("    {%s, %d, %d, %d, %d, %s, %s, %s, %d}," % (
            c_string(t.name), t.id, t.binary_id, t.xml_id, t.base, "true" if t.is_abstract else "false",
            c_string(t.documentation), fields, len(t.fields)))
    c.append("};")
    c.append("} // namespace")
    c.append("")
    for kind, rows, list_type, table, builder in (
            ("simple", simple, "UaStandardSimpleList", "s_simpleTypes", "uaStdBuildSimple"),
            ("optionset", option_sets, "UaStandardOptionSetList", "s_optionSets", "uaStdBuildOptionSet"),
            ("enumeration", enumerations, "UaStandardEnumList", "s_enumerations", "uaStdBuildEnumeration"),
            ("structure", structures, "UaStandardStructureList", "s_structures", "uaStdBuildStructure")):
        for i, t in enumerate(rows):
            c.append("void add%sDefinition(%s& list, UaDataTypeDictionaryBase* dictionary)" % (t.name, list_type))
            c.append("{")
            c.append("    %s(%s[%d], list, dictionary);" % (builder, table, i))
            c.append("}")
            c.append("")
    c.append("void addStandardTypeDefinitions(UaStandardStructureList& structures, UaStandardEnumList& enumerations,")
    c.append("                                UaStandardOptionSetList& optionSets, UaStandardSimpleList& simpleTypes,")
    c.append("                                UaDataTypeDictionaryBase* dictionary)")
    c.append("{")
    for t in simple:
        c.append("    add%sDefinition(simpleTypes, dictionary);" % t.name)
    for t in option_sets:
        c.append("    add%sDefinition(optionSets, dictionary);" % t.name)
    for t in enumerations:
        c.append("    add%sDefinition(enumerations, dictionary);" % t.name)
    for t in structures:
        c.append("    add%sDefinition(structures, dictionary);" % t.name)
    c.append("}")
    c.append("")

    write_if_changed(os.path.join(out_dir, "uastandarddictionary_builders.h"), "\n".join(h) + "\n")
    write_if_changed(os.path.join(out_dir, "uastandarddictionary_tables.cpp"), "\n".join(c) + "\n")
    return len(simple), len(option_sets), len(enumerations), len(structures)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    types = load(sys.argv[1])
    classify(types)
    os.makedirs(sys.argv[2], exist_ok=True)
    generate(types, sys.argv[2])


if __name__ == "__main__":
    main()
