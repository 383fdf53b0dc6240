// The setting keys of the nodeset export plug-in.
#pragma once

namespace QzenXmlNodesetExportKey {
constexpr const char* ReadMaxNodes = "XmlNodesetExportPlugin.Read.MaxNodes";
constexpr const char* BrowseMaxStartingNodes = "XmlNodesetExportPlugin.Browse.MaxStartingNodes";
constexpr const char* BrowseMaxReferencesToReturn = "XmlNodesetExportPlugin.Browse.MaxReferencesToReturn";
constexpr const char* MaxTotalNodes = "XmlNodesetExportPlugin.MaxTotalNodes";
// The user settings' group of the document and the folder the last file was saved in.
constexpr const char* DocumentGroup = "XmlNodesetExportDocument";
constexpr const char* LastSavePath = "LastSavePath";
} // namespace QzenXmlNodesetExportKey
