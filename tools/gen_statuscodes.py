#!/usr/bin/env python3
"""Emits opcua_statuscodes.h and opcua_statuscodes.c from StatusCode.csv."""
import csv
import sys

# Codes of the stack's own range (severity Bad, sub-code 0x2000-0x20FF).
STACK_CODES = [
    ("StartOfStackStatusCodes", 0xA0000000, "Start of the stack's own status codes."),
    ("BadSignatureInvalid", 0xA0010000, "A signature is invalid."),
    ("BadExtensibleParameterInvalid", 0xA0040000, "An extensible parameter is invalid."),
    ("BadExtensibleParameterUnsupported", 0xA0050000, "An extensible parameter is not supported."),
    ("BadHostUnknown", 0xA0060000, "The host name could not be resolved."),
    ("BadTooManyPosts", 0xA0070000, "A semaphore was posted beyond its maximum."),
    ("BadSecurityConfig", 0xA0080000, "The security configuration is invalid."),
    ("BadFileNotFound", 0xA0090000, "The file was not found."),
    ("BadContinue", 0xA00A0000, "The operation continues (accepted or handed on)."),
    ("BadHttpMethodNotAllowed", 0xA00B0000, "The HTTP method is not allowed."),
    ("BadFileExists", 0xA00C0000, "The file exists already."),
    ("BadCryptoKeyTooShort", 0xA0120000, "The key is too short for the security policy."),
    ("BadCryptoKeyTooLong", 0xA0130000, "The key is too long for the security policy."),
    ("BadSignatureAlgorithmNotAllowed", 0xA0140000, "The signature algorithm is not allowed."),
]


def main():
    csv_path, header_path, source_path = sys.argv[1:4]
    codes = []
    with open(csv_path, newline="", encoding="utf-8") as f:
        for row in csv.reader(f):
            if len(row) >= 2 and row[0]:
                codes.append((row[0], int(row[1], 16), row[2] if len(row) > 2 else ""))
    known = {c[0] for c in codes}
    codes += [c for c in STACK_CODES if c[0] not in known]

    with open(header_path, "w", encoding="utf-8") as h:
        h.write("/* Generated from StatusCode.csv: do not edit. */\n")
        h.write("#ifndef OPCUA_STATUSCODES_H\n#define OPCUA_STATUSCODES_H\n\n")
        h.write('#include "opcua_platformdefs.h"\n\n')
        for name, value, _ in codes:
            h.write("#define OpcUa_%s 0x%08Xu\n" % (name, value))
        h.write("\nOPCUA_BEGIN_EXTERN_C\n\n")
        h.write("typedef struct _OpcUa_StatusCodeInfo\n{\n    OpcUa_StatusCode Code;\n"
                "    const OpcUa_CharA* Name;\n    const OpcUa_CharA* Description;\n} OpcUa_StatusCodeInfo;\n\n")
        h.write("/* Every known code, sorted by Code. */\n")
        h.write("extern const OpcUa_StatusCodeInfo OpcUa_StatusCode_g_Table[];\n")
        h.write("extern const OpcUa_UInt32 OpcUa_StatusCode_g_TableSize;\n")
        h.write("/* The symbolic name of a code (info bits ignored), or null when unknown. */\n")
        h.write("const OpcUa_CharA* OpcUa_StatusCode_GetName(OpcUa_StatusCode code);\n")
        h.write("const OpcUa_StatusCodeInfo* OpcUa_StatusCode_GetInfo(OpcUa_StatusCode code);\n")
        h.write("\nOPCUA_END_EXTERN_C\n\n#endif\n")

    codes.sort(key=lambda c: c[1])
    with open(source_path, "w", encoding="utf-8") as c:
        c.write("/* Generated from StatusCode.csv: do not edit. */\n")
        c.write('#include "opcua_statuscodes.h"\n\n')
        c.write("const OpcUa_StatusCodeInfo OpcUa_StatusCode_g_Table[] =\n{\n")
        for name, value, desc in codes:
            d = desc.replace("\\", "\\\\").replace('"', '\\"')
            c.write('    { 0x%08Xu, "%s", "%s" },\n' % (value, name, d))
        c.write("};\n\n")
        c.write("const OpcUa_UInt32 OpcUa_StatusCode_g_TableSize = %d;\n\n" % len(codes))
        c.write("""const OpcUa_StatusCodeInfo* OpcUa_StatusCode_GetInfo(OpcUa_StatusCode code)
{
    OpcUa_UInt32 lo = 0, hi = OpcUa_StatusCode_g_TableSize;
    code &= 0xFFFF0000u;
    while (lo < hi)
    {
        OpcUa_UInt32 mid = lo + (hi - lo) / 2;
        if (OpcUa_StatusCode_g_Table[mid].Code < code) lo = mid + 1; else hi = mid;
    }
    if (lo < OpcUa_StatusCode_g_TableSize && OpcUa_StatusCode_g_Table[lo].Code == code)
        return &OpcUa_StatusCode_g_Table[lo];
    return OpcUa_Null;
}

const OpcUa_CharA* OpcUa_StatusCode_GetName(OpcUa_StatusCode code)
{
    const OpcUa_StatusCodeInfo* info = OpcUa_StatusCode_GetInfo(code);
    return info ? info->Name : OpcUa_Null;
}
""")


if __name__ == "__main__":
    main()
