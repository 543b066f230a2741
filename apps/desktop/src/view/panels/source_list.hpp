#pragma once

// What the sources list shows for a tab, worked out from the view's state alone so the panel's
// widgets only copy it: the tab's entries, the rows with their numbers and the selection mark,
// the text of an empty tab, and which permission banner applies.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kestrovane/core/types.hpp"

namespace kestrovane::view::panels {

// The entries whose kind is `tab`, in list order.
[[nodiscard]] std::vector<core::SourceInfo> sources_of_kind(
    const std::vector<core::SourceInfo>& sources, std::uint8_t tab);

struct SourceRowModel {
    std::size_t number = 0;  // position in the tab's list; the row's id is "source-<number>"
    core::SourceInfo entry;
    bool selected = false;
    bool operator==(const SourceRowModel&) const = default;
};

// One row per entry, numbered from 0. A row is selected only when its whole id equals the
// stored source: two windows of the same title differ by their window id.
[[nodiscard]] std::vector<SourceRowModel> source_rows(
    const std::vector<core::SourceInfo>& entries, const std::optional<core::SourceId>& selected);

// The text an empty tab shows when no listing runs, in the current language.
[[nodiscard]] std::string_view empty_list_text(std::uint8_t tab);

enum class PermissionBanner : std::uint8_t { None, Screen, Camera };

// Displays and windows need screen capture, cameras need camera access; a permission another
// tab needs is not mentioned.
[[nodiscard]] PermissionBanner permission_banner(std::uint8_t tab, bool screen_access,
                                                 bool camera_access);

}  // namespace kestrovane::view::panels
