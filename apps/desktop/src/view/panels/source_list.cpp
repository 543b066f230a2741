/*
 * Works out the list's content without any widget. Rows come about in two steps: sources_of_kind
 * filters the sources for the tab, then source_rows numbers what is left, so a number is a
 * position within the tab and not within the full list.
 */
#include "view/panels/source_list.hpp"

#include "kestrovane/core/i18n.hpp"
#include "view/main_view.hpp"
#include "view/panels/source_kind.hpp"

namespace kestrovane::view::panels {

std::vector<core::SourceInfo> sources_of_kind(const std::vector<core::SourceInfo>& sources,
                                              std::uint8_t tab) {
    std::vector<core::SourceInfo> entries;
    for (const auto& entry : sources)
        if (source_kind(entry.id) == tab) entries.push_back(entry);
    return entries;
}

std::vector<SourceRowModel> source_rows(const std::vector<core::SourceInfo>& entries,
                                        const std::optional<core::SourceId>& selected) {
    std::vector<SourceRowModel> rows;
    rows.reserve(entries.size());
    // For a display followed by two windows, the windows tab gets rows 0 and 1. Without a stored
    // source no row is selected.
    for (std::size_t n = 0; n < entries.size(); ++n)
        rows.push_back({n, entries[n], selected.has_value() && *selected == entries[n].id});
    return rows;
}

// A tab outside the three known values gives an empty view.
std::string_view empty_list_text(std::uint8_t tab) {
    switch (tab) {
        case kTabDisplays:
            return core::i18n::tr("No displays found.", "Keine Bildschirme gefunden.");
        case kTabWindows:
            return core::i18n::tr("No windows found.", "Keine Fenster gefunden.");
        case kTabCameras:
            return core::i18n::tr("No cameras found.", "Keine Kameras gefunden.");
        default:
            return {};
    }
}

// A tab outside the three known values gets no banner, even when both permissions are missing.
PermissionBanner permission_banner(std::uint8_t tab, bool screen_access, bool camera_access) {
    switch (tab) {
        case kTabDisplays:
        case kTabWindows:
            return screen_access ? PermissionBanner::None : PermissionBanner::Screen;
        case kTabCameras:
            return camera_access ? PermissionBanner::None : PermissionBanner::Camera;
        default:
            return PermissionBanner::None;
    }
}

}  // namespace kestrovane::view::panels
