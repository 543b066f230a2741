#pragma once

// The X server's stacking order of some of our windows. Kept apart from everything else: Xlib's
// headers define macros (Status, None, Bool) that clash with names elsewhere in the program.

#include <cstdint>
#include <vector>

namespace kestrovane::snapshot {

// `ours` (native window ids) in front-to-back order as the window manager lists them
// (_NET_CLIENT_LIST_STACKING), else as the server stacks the root's children (walking frames down
// to our windows). Windows found in neither are left out; empty when no display can be opened.
[[nodiscard]] std::vector<std::uint64_t> front_to_back(const std::vector<std::uint64_t>& ours);

}  // namespace kestrovane::snapshot
