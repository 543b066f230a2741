#pragma once

// Unpacks a release archive: a plain (uncompressed) POSIX ustar archive, with pax extended
// headers and GNU long names for long paths, holding only the folder "Kestrovane.app/".
//
// Only directories, regular files and symbolic links are written, each one relative to a folder
// descriptor opened one component at a time below the destination, never through a link.
// Refused, failing the whole unpack: a name, pax value or link target with NUL or another control
// character, absolute names, "..", entries outside "Kestrovane.app/", links whose target leaves the
// bundle (followed lexically from the link's folder), hard links, devices, FIFOs and any other
// kind, setuid/setgid/sticky bits, a name written twice, an entry below a link, more than the
// limits below, and a truncated or damaged archive. A failed unpack removes what it wrote.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "kestrovane/core/error.hpp"

namespace kestrovane::updater {

inline constexpr std::string_view kBundleName = "Kestrovane.app";

struct UnpackLimits {
    std::uint64_t max_total_bytes = std::uint64_t{4} << 30;  // of all regular files together
    std::uint64_t max_entries = 100'000;
};

// Unpacks into destination, an existing private folder; the bundle lands in
// destination/"Kestrovane.app". Errors name the entry and the reason.
[[nodiscard]] core::Result<void> unpack_release(const std::filesystem::path& archive,
                                                const std::filesystem::path& destination,
                                                const UnpackLimits& limits = {});

}  // namespace kestrovane::updater
