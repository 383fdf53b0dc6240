// The PubSub configuration editor's own setting keys, its new multicast group and its log source.
#pragma once

namespace QzenPubSubConfigKey {
constexpr const char* ExpertMode = "PubSubConfigPlugin.ExpertMode";
constexpr const char* EnableConfigurationViewTab = "PubSubConfigPlugin.EnableConfigurationViewTab";
// In the document's settings group: the folders of the last load and save.
constexpr const char* LastOpenPath = "LastOpenPath";
constexpr const char* LastSavePath = "LastSavePath";
// The address a new UDP multicast group is proposed at; the project moves it to a free group.
constexpr const char* NewMulticastGroup = "opc.udp://239.0.0.1:4840";
// The source of the editor's log entries.
constexpr const char* LogSource = "PubSub Config Plugin";
} // namespace QzenPubSubConfigKey
