// The setting keys of the image viewer plug-in.
#pragma once

namespace QzenImageViewerKey {
constexpr const char* PublishingInterval = "ImageViewerPlugin.PublishingInterval";
constexpr const char* SamplingInterval = "ImageViewerPlugin.SamplingInterval";
} // namespace QzenImageViewerKey
