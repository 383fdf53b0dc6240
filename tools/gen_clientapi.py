#!/usr/bin/env python3
"""Emits the client service API (opcua_clientapi.h / opcua_clientapi.c) from the type schema.

For every XxxRequest/XxxResponse pair whose request starts with a RequestHeader:
  OpcUa_ClientApi_Xxx(channel, const OpcUa_RequestHeader*, <request fields>, OpcUa_ResponseHeader*,
                      <response fields as out pointers>)       synchronous
  OpcUa_ClientApi_BeginXxx(channel, const OpcUa_RequestHeader*, <request fields>, callback, data)
Arrays are passed as Int32 count + pointer; returned arrays belong to the caller.
usage: gen_clientapi.py <Opc.Ua.Types.bsd> <output dir>
"""
import os
import sys
import xml.etree.ElementTree as ET

OPC_NS = "{http://opcfoundation.org/BinarySchema/}"

# The secure channel services are the channel's own business.
SKIPPED = {"OpenSecureChannel", "CloseSecureChannel"}

# Built-ins passed by value; everything else by const pointer.
BY_VALUE = {"Boolean", "SByte", "Byte", "Int16", "UInt16", "Int32", "UInt32", "Int64", "UInt64",
            "Float", "Double", "DateTime", "StatusCode"}
BUILTINS = BY_VALUE | {"String", "ByteString", "XmlElement", "Guid", "NodeId", "ExpandedNodeId",
                       "QualifiedName", "LocalizedText", "ExtensionObject", "DataValue", "Variant",
                       "DiagnosticInfo"}
# Built-ins with an _Initialize function.
HAS_INITIALIZE = BUILTINS - BY_VALUE - {"Guid"}


class Field:
    def __init__(self, name, type_name, kind, array):
        self.name = name
        self.type_name = type_name  # without prefix
        self.kind = kind            # "builtin", "enum", "struct"
        self.array = array

    @property
    def ctype(self):
        return "OpcUa_" + self.type_name

    @property
    def by_value(self):
        return self.kind == "enum" or (self.kind == "builtin" and self.type_name in BY_VALUE)


def read_schema(path):
    root = ET.parse(path).getroot()
    enums = set()
    structs = {}
    for e in root:
        tag = e.tag.replace(OPC_NS, "")
        if tag == "EnumeratedType":
            enums.add(e.get("Name"))
        elif tag == "StructuredType":
            structs[e.get("Name")] = e
    result = {}
    for name, e in structs.items():
        if not (name.endswith("Request") or name.endswith("Response")):
            continue
        raw = e.findall(OPC_NS + "Field")
        length_fields = {f.get("LengthField") for f in raw if f.get("LengthField")}
        fields = []
        for f in raw:
            fname = f.get("Name")
            if fname in length_fields:
                continue
            prefix, _, short = f.get("TypeName").partition(":")
            if short == "CharArray":
                short = "String"
            if short in BUILTINS and (prefix in ("opc", "ua") or short not in structs):
                kind = "builtin"
            elif short in enums:
                kind = "enum"
            elif short in structs:
                kind = "struct"
            else:
                sys.exit("gen_clientapi.py: %s.%s: unknown type %s" % (name, fname, f.get("TypeName")))
            fields.append(Field(fname, short, kind, bool(f.get("LengthField"))))
        result[name] = fields
    return result


def services(schema):
    out = []
    for name in schema:
        if not name.endswith("Request"):
            continue
        service = name[:-len("Request")]
        response = service + "Response"
        if service in SKIPPED or response not in schema:
            continue
        req, resp = schema[name], schema[response]
        if not req or req[0].type_name != "RequestHeader" or not resp or resp[0].type_name != "ResponseHeader":
            continue
        out.append((service, req[1:], resp[1:]))
    return out


def in_params(fields):
    params = []
    for f in fields:
        if f.array:
            params.append("OpcUa_Int32 a_nNoOf%s" % f.name)
            params.append("const %s* a_p%s" % (f.ctype, f.name))
        elif f.by_value:
            params.append("%s a_%s" % (f.ctype, f.name))
        else:
            params.append("const %s* a_p%s" % (f.ctype, f.name))
    return params


def out_params(fields):
    params = []
    for f in fields:
        if f.array:
            params.append("OpcUa_Int32* a_pNoOf%s" % f.name)
            params.append("%s** a_p%s" % (f.ctype, f.name))
        else:
            params.append("%s* a_p%s" % (f.ctype, f.name))
    return params


def signature(name, params):
    head = "OpcUa_StatusCode %s(" % name
    pad = " " * len(head)
    return head + (",\n" + pad).join(params) + ")"


def sync_params(req, resp):
    return (["OpcUa_Channel a_hChannel", "const OpcUa_RequestHeader* a_pRequestHeader"] + in_params(req) +
            ["OpcUa_ResponseHeader* a_pResponseHeader"] + out_params(resp))


def begin_params(req):
    return (["OpcUa_Channel a_hChannel", "const OpcUa_RequestHeader* a_pRequestHeader"] + in_params(req) +
            ["OpcUa_Channel_PfnRequestComplete* a_pfnCallback", "OpcUa_Void* a_pCallbackData"])


def gen_header(svcs):
    o = ["/* Generated by tools/gen_clientapi.py from Opc.Ua.Types.bsd: do not edit. */\n",
         "/* The client service API: one synchronous call per service of the standard and its\n"
         "   asynchronous Begin form.\n"
         "   Synchronous calls block until the response, the request header's TimeoutHint (BadTimeout)\n"
         "   or channel loss (BadConnectionClosed / BadSecureChannelClosed); the return code says why\n"
         "   nothing was exchanged. On Good the caller reads the response header's ServiceResult; a\n"
         "   ServiceFault gives Good, its response header and empty outputs. Outputs are initialised\n"
         "   first; every returned array is one OpcUa_Memory_Alloc block owned by the caller.\n"
         "   Begin calls encode the request before they return (the caller may free its arguments at\n"
         "   once); the callback fires exactly once when they returned Good. */\n",
         "#ifndef OPCUA_CLIENTAPI_H\n#define OPCUA_CLIENTAPI_H\n\n",
         '#include "opcua_platformdefs.h"\n#include "opcua_statuscodes.h"\n#include "opcua_builtintypes.h"\n#include "opcua_types.h"\n'
         '#include "opcua_channel.h"\n\nOPCUA_BEGIN_EXTERN_C\n\n']
    for service, req, resp in svcs:
        o.append("/* %s */\n" % service)
        o.append(signature("OpcUa_ClientApi_" + service, sync_params(req, resp)) + ";\n")
        o.append(signature("OpcUa_ClientApi_Begin" + service, begin_params(req)) + ";\n\n")
    o.append("OPCUA_END_EXTERN_C\n#endif\n")
    return "".join(o)


def fill_request(req, service):
    o = ["    OpcUa_%sRequest cRequest;\n" % service,
         "    OpcUa_%sRequest_Initialize(&cRequest);\n" % service,
         "    cRequest.RequestHeader = *a_pRequestHeader; /* shallow: nothing is freed */\n"]
    for f in req:
        if f.array:
            o.append("    cRequest.NoOf%s = a_nNoOf%s;\n" % (f.name, f.name))
            o.append("    cRequest.%s = (%s*)a_p%s;\n" % (f.name, f.ctype, f.name))
        elif f.by_value:
            o.append("    cRequest.%s = a_%s;\n" % (f.name, f.name))
        else:
            o.append("    if (a_p%s) cRequest.%s = *a_p%s;\n" % (f.name, f.name, f.name))
    return o


def check_args(req):
    o = []
    for f in req:
        if f.array:
            o.append("    if (a_nNoOf%s < 0 || (a_nNoOf%s > 0 && a_p%s == OpcUa_Null)) return OpcUa_BadInvalidArgument;\n"
                     % (f.name, f.name, f.name))
    return o


def init_output(f):
    if f.array:
        return "    *a_pNoOf%s = 0;\n    *a_p%s = OpcUa_Null;\n" % (f.name, f.name)
    if f.kind == "struct" or (f.kind == "builtin" and f.type_name in HAS_INITIALIZE):
        return "    %s_Initialize(a_p%s);\n" % (f.ctype, f.name)
    return "    memset(a_p%s, 0, sizeof(*a_p%s));\n" % (f.name, f.name)


def gen_source(svcs):
    o = ["/* Generated by tools/gen_clientapi.py from Opc.Ua.Types.bsd: do not edit. */\n",
         '#include "opcua_clientapi.h"\n#include "opcua_statuscodes.h"\n#include "opcua_encodeableobject.h"\n#include "opcua_memory.h"\n\n'
         "#include <string.h>\n\n"]
    for service, req, resp in svcs:
        rtype = "OpcUa_%sResponse" % service
        o.append(signature("OpcUa_ClientApi_" + service, sync_params(req, resp)) + "\n{\n")
        o.append("    OpcUa_Void* pResponse = OpcUa_Null;\n")
        o.append("    OpcUa_EncodeableType* pResponseType = OpcUa_Null;\n")
        o.append("    OpcUa_StatusCode uStatus;\n")
        o.append("    if (a_hChannel == OpcUa_Null || a_pRequestHeader == OpcUa_Null || a_pResponseHeader == OpcUa_Null) "
                 "return OpcUa_BadInvalidArgument;\n")
        for f in resp:
            if f.array:
                o.append("    if (a_pNoOf%s == OpcUa_Null || a_p%s == OpcUa_Null) return OpcUa_BadInvalidArgument;\n"
                         % (f.name, f.name))
            else:
                o.append("    if (a_p%s == OpcUa_Null) return OpcUa_BadInvalidArgument;\n" % f.name)
        o.append("    OpcUa_ResponseHeader_Initialize(a_pResponseHeader);\n")
        for f in resp:
            o.append(init_output(f))
        o.extend(check_args(req))
        o.append("    {\n")
        o.extend("    " + line for line in fill_request(req, service))
        o.append('        uStatus = OpcUa_Channel_InvokeService(a_hChannel, "%s", &cRequest, &OpcUa_%sRequest_EncodeableType,\n'
                 "                                              &pResponse, &pResponseType);\n" % (service, service))
        o.append("    }\n")
        o.append("    if (OpcUa_IsBad(uStatus)) return uStatus;\n")
        o.append("    if (pResponseType == &%s_EncodeableType)\n    {\n" % rtype)
        o.append("        %s* pTyped = (%s*)pResponse;\n" % (rtype, rtype))
        o.append("        *a_pResponseHeader = pTyped->ResponseHeader;\n")
        for f in resp:
            if f.array:
                o.append("        *a_pNoOf%s = pTyped->NoOf%s;\n" % (f.name, f.name))
                o.append("        *a_p%s = pTyped->%s;\n" % (f.name, f.name))
            else:
                o.append("        *a_p%s = pTyped->%s;\n" % (f.name, f.name))
        o.append("        %s_Initialize(pTyped); /* its content moved to the caller */\n" % rtype)
        o.append("    }\n")
        o.append("    else if (pResponseType == &OpcUa_ServiceFault_EncodeableType)\n    {\n")
        o.append("        OpcUa_ServiceFault* pFault = (OpcUa_ServiceFault*)pResponse;\n")
        o.append("        *a_pResponseHeader = pFault->ResponseHeader;\n")
        o.append("        OpcUa_ServiceFault_Initialize(pFault);\n")
        o.append("    }\n")
        o.append("    else\n    {\n        uStatus = OpcUa_BadUnknownResponse;\n    }\n")
        o.append("    if (pResponseType != OpcUa_Null) OpcUa_EncodeableObject_Delete(pResponseType, &pResponse);\n")
        o.append("    return uStatus;\n}\n\n")

        o.append(signature("OpcUa_ClientApi_Begin" + service, begin_params(req)) + "\n{\n")
        o.append("    if (a_hChannel == OpcUa_Null || a_pRequestHeader == OpcUa_Null || a_pfnCallback == OpcUa_Null) "
                 "return OpcUa_BadInvalidArgument;\n")
        o.extend(check_args(req))
        o.append("    {\n")
        o.extend("    " + line for line in fill_request(req, service))
        o.append('        return OpcUa_Channel_BeginInvokeService(a_hChannel, "%s", &cRequest, &OpcUa_%sRequest_EncodeableType,\n'
                 "                                                a_pfnCallback, a_pCallbackData);\n" % (service, service))
        o.append("    }\n}\n\n")
    return "".join(o)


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
        sys.exit("usage: gen_clientapi.py <types.bsd> <output dir>")
    svcs = services(read_schema(sys.argv[1]))
    os.makedirs(sys.argv[2], exist_ok=True)
    write_if_changed(os.path.join(sys.argv[2], "opcua_clientapi.h"), gen_header(svcs))
    write_if_changed(os.path.join(sys.argv[2], "opcua_clientapi.c"), gen_source(svcs))


if __name__ == "__main__":
    main()
