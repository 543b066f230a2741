#include "bundle_swap.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tree_ops.hpp"

namespace kestrovane::updater {

namespace {

core::Result<void> os_fail(int error, const char* context) {
    return core::fail(core::Error(std::strerror(error)).context(context));
}

// The errors with which a file system (or an older kernel) says it cannot exchange at all.
bool exchange_unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

}  // namespace

core::Result<void> swap_bundles(const std::filesystem::path& bundle,
                                const std::filesystem::path& staging,
                                const std::filesystem::path& backup) {
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) != 0) {
        const int error = errno;
        if (exchange_unsupported(error)) return swap_by_renames(bundle, staging, backup);
        return os_fail(error, "Neue Version einsetzen");
    }
    // The old bundle now lies at the staging path.
    remove_tree(staging);
    return {};
}

core::Result<void> swap_by_renames(const std::filesystem::path& bundle,
                                   const std::filesystem::path& staging,
                                   const std::filesystem::path& backup) {
    if (std::rename(bundle.c_str(), backup.c_str()) != 0) {
        return os_fail(errno, "Alte Version verschieben");
    }
    if (std::rename(staging.c_str(), bundle.c_str()) != 0) {
        const int error = errno;
        // Best effort: if this fails too there is nothing better left to try from here.
        (void)std::rename(backup.c_str(), bundle.c_str());
        return os_fail(error, "Neue Version einsetzen");
    }
    remove_tree(backup);
    return {};
}

}  // namespace kestrovane::updater
