/*
 * Helpers for tests that write UANodeSet files: one builds a path for a temporary file, the other
 * checks a written file against the schemas and can hand back the messages.
 */
#ifndef WRITER_UTIL_H
#define WRITER_UTIL_H

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include <libxml/xmlschemas.h>
#include "testpaths.h"

namespace nodesettest {

inline std::string tempFile(const std::string& name)
{
    // An unset or empty TMPDIR falls back to /tmp. With process id 812, a.xml becomes
    // /tmp/uanodeset-812-a.xml, so test processes running side by side do not share a file.
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/uanodeset-" + std::to_string(getpid()) + "-" + name;
}

// The file checked with libxml2 against the UANodeSet schema together with the standard types
// schema and the test namespace's own (vendor_types.xsd), so that values are checked as well.
inline bool validates(const std::string& file, std::string* output = nullptr)
{
    // Parsed on the first call and kept for the process; a failed load is kept too, so later calls
    // then return false as well.
    static xmlSchemaPtr schema = [] {
        const std::string wrapper =
            "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
            "<xs:import namespace='http://opcfoundation.org/UA/2011/03/UANodeSet.xsd' schemaLocation='" + KESTROVA_SOURCE_DIR
            + "/stack/schema/UANodeSet.xsd'/>"
            "<xs:import namespace='http://opcfoundation.org/UA/2008/02/Types.xsd' schemaLocation='" + KESTROVA_SOURCE_DIR
            + "/stack/schema/Opc.Ua.Types.xsd'/>"
            "<xs:import namespace='urn:A/Types.xsd' schemaLocation='" + KESTROVA_SOURCE_DIR
            + "/tests/uanodeset_writer/vendor_types.xsd'/></xs:schema>";
        xmlSchemaParserCtxtPtr parser = xmlSchemaNewMemParserCtxt(wrapper.data(), (int)wrapper.size());
        xmlSchemaPtr parsed = parser ? xmlSchemaParse(parser) : nullptr;
        if (parser) xmlSchemaFreeParserCtxt(parser);
        return parsed;
    }();
    if (!schema)
    {
        if (output) *output = "the schemas did not load";
        return false;
    }
    std::string errors;
    xmlSchemaValidCtxtPtr context = xmlSchemaNewValidCtxt(schema);
    // A lambda without captures converts to the C callback type, so the string arrives through the
    // user pointer, and errors must outlive the validation.
    xmlSchemaSetValidStructuredErrors(
        context,
        [](void* user, xmlErrorPtr error) {
            std::string& text = *static_cast<std::string*>(user);
            text += "line " + std::to_string(error->line) + ": " + (error->message ? error->message : "?");
        },
        &errors);
    const int rc = xmlSchemaValidateFile(context, file.c_str(), 0);
    xmlSchemaFreeValidCtxt(context);
    if (output) *output = errors;
    return rc == 0;
}

} // namespace nodesettest

#endif
