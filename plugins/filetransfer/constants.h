// The file transfer plug-in's own setting keys.
#pragma once

namespace QzenFileTransferKey {
// The group of its user settings.
constexpr const char* Group = "QzenFileTransferPlugin";
// The folder of the last local file chosen.
constexpr const char* LastSavePath = "LastSavePath";
} // namespace QzenFileTransferKey
