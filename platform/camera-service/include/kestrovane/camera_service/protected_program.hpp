#pragma once
// Whether a program may be handed to pkexec: the password prompt approves running one file as
// root, and that approval is only worth something when no one but root can change what the file
// does by the time it runs. A program in a folder the user can write (a build tree, a bundle that
// updates itself) could be swapped by any process of the user between the check and the prompt.

#include <filesystem>

#include <kestrovane/core/error.hpp>

namespace kestrovane::camera_service {

// The program's canonical path when the file is a regular file and it and every folder up to "/"
// are owned by root and writable by no group and no one else (a sticky world-writable folder
// such as /tmp counts as writable). Otherwise an error naming the first path that fails and why.
[[nodiscard]] core::Result<std::filesystem::path> root_protected_program(
    const std::filesystem::path& program);

}  // namespace kestrovane::camera_service
