#include <kestrovane/camera_service/protected_program.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace kestrovane::camera_service {

namespace {

// Owned by root and writable by root alone; a link is never looked through here (the path is
// canonical, so none is left in it).
core::Result<void> only_root_can_change(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return core::fail(path.string() + ": " + std::strerror(errno));
    }
    if (info.st_uid != 0) return core::fail(path.string() + ": gehört nicht root");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return core::fail(path.string() + ": auch für andere beschreibbar");
    }
    return {};
}

}  // namespace

core::Result<std::filesystem::path> root_protected_program(const std::filesystem::path& program) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(program, error);
    if (error) return core::fail(program.string() + ": " + error.message());
    struct stat info {};
    if (::lstat(canonical.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return core::fail(canonical.string() + ": keine Programmdatei");
    }
    for (std::filesystem::path at = canonical;; at = at.parent_path()) {
        KV_TRY(only_root_can_change(at));
        if (at == at.root_path()) break;
    }
    return canonical;
}

}  // namespace kestrovane::camera_service
