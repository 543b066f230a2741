#include "bundle_swap.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tree_ops.hpp"

namespace kestrovane::updater {

core::Result<void> swap_bundles(const std::filesystem::path& bundle,
                                const std::filesystem::path& staging,
                                const std::filesystem::path& backup) {
    if (std::rename(bundle.c_str(), backup.c_str()) != 0) {
        return core::fail(core::Error(std::strerror(errno)).context("Alte Version verschieben"));
    }
    if (std::rename(staging.c_str(), bundle.c_str()) != 0) {
        const int error = errno;
        // Best effort: if this fails too there is nothing better left to try from here.
        (void)std::rename(backup.c_str(), bundle.c_str());
        return core::fail(core::Error(std::strerror(error)).context("Neue Version einsetzen"));
    }
    remove_tree(backup);
    return {};
}

}  // namespace kestrovane::updater
