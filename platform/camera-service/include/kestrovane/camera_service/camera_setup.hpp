#pragma once
// The one privileged step of making the camera available: load v4l2loopback with our card label
// now and leave the entries that load it the same way at every boot. It runs as root (through
// pkexec, once, from the activation request), so it takes nothing from its caller: every path,
// option and file text is fixed here. Both sides link this: the set-up program runs it, the
// activation request reads its exit codes and checks the boot entries it writes.

#include <filesystem>
#include <string>

namespace kestrovane::camera_service {

// The set-up program's exit codes. pkexec itself answers 126 (prompt dismissed) and 127 (not
// authorised, no agent), so ours stay clear of those.
inline constexpr int kSetupOk = 0;
inline constexpr int kSetupUsage = 2;          // it was given arguments: it takes none
inline constexpr int kSetupModuleMissing = 3;  // no v4l2loopback module for this kernel
inline constexpr int kSetupLoadFailed = 4;     // modprobe could not load it
inline constexpr int kSetupWriteFailed = 5;    // the boot entries could not be written

inline constexpr const char* kSetupProgramName = "kestrovane-camera-setup";
// The distribution package that brings the module (Debian and Ubuntu name it so).
inline constexpr const char* kModulePackage = "v4l2loopback-dkms";

// Both boot entries go into files of this name, one under modules-load.d, one under modprobe.d.
inline constexpr const char* kBootEntryFile = "kestrovane-camera.conf";
// modules-load.d: load the module at boot.
inline constexpr const char* kModulesLoadLine = "v4l2loopback";
// modprobe.d: with the options we load it with now.
inline constexpr const char* kModprobeOptionsLine =
    "options v4l2loopback card_label=\"Kestrovane Camera\" exclusive_caps=1";

struct SetupPaths {
    // Where modules-load.d and modprobe.d live.
    std::filesystem::path etc_root = "/etc";
    // modprobe, by absolute path (it is in /usr/sbin, which a user's PATH lacks).
    std::filesystem::path modprobe;
};

// The paths of the system: /etc, and the first modprobe of /usr/sbin, /sbin that exists.
SetupPaths system_setup_paths();

// Checks that the module exists, loads it with our label and exclusive_caps=1, then writes both
// boot entries (root-owned, mode 0644, replaced atomically). Returns one of the exit codes above
// and tells what went wrong on standard error.
int run_camera_setup(const SetupPaths& paths);

// Whether both boot entries hold our lines, so the module comes back with our label after a
// reboot. Readable without privileges.
bool boot_entries_present(const std::filesystem::path& etc_root = "/etc");

}  // namespace kestrovane::camera_service
