#pragma once
// The list of capture sources offered to the user.

#include <vector>

#include "kestrovane/core/error.hpp"
#include "kestrovane/core/types.hpp"
#include "kestrovane/media/capture/camera.hpp"
#include "kestrovane/media/capture/screen.hpp"

namespace kestrovane::media {

/// Displays (the main one first), eligible windows sorted by application and title, cameras,
/// and last the test pattern, which is always there. Blocks up to 5 s while it asks the X
/// server, so call it off the UI thread. Never fails: without screen content it logs
/// "Bildschirm-Quellen nicht verfügbar: " with the reason and lists the rest.
std::vector<core::SourceInfo> list_sources();

namespace detail {
/// The list for a given screen content (or its error) and camera list; texts in the current
/// UI language.
std::vector<core::SourceInfo> build_source_list(const core::Result<ShareableContent>& content,
                                                const std::vector<CameraDevice>& cameras);
}  // namespace detail

}  // namespace kestrovane::media
