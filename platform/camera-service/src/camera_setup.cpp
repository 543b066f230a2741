#include <kestrovane/camera_service/activation.hpp>
#include <kestrovane/camera_service/camera_setup.hpp>
#include <kestrovane/camera_service/v4l2_output.hpp>

#include <kestrovane/core/unique_fd.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

namespace kestrovane::camera_service {

namespace {

// What modprobe runs with: root's usual search path and nothing else of the caller's environment.
const std::vector<std::string> kChildEnvironment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                                    "LC_ALL=C"};

void complain(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Replaces dir/name with `text` in one step: a reader (modprobe at boot) sees the old file or the
// whole new one, never half of it.
bool replace_file(const std::filesystem::path& dir, const std::string& name,
                  const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        complain(dir.string() + ": " + ec.message());
        return false;
    }
    std::string tmp = (dir / ("." + name + ".XXXXXX")).string();
    core::UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (!fd) {
        complain(tmp + ": " + std::strerror(errno));
        return false;
    }
    const bool ok = write_all(fd.get(), text) && ::fchmod(fd.get(), 0644) == 0 &&
                    ::fsync(fd.get()) == 0 && ::close(fd.release()) == 0;
    const auto target = dir / name;
    if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) {
        complain(target.string() + ": " + std::strerror(errno));
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool file_has_line(const std::filesystem::path& path, std::string_view wanted) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
            line.pop_back();
        if (line == wanted) return true;
    }
    return false;
}

}  // namespace

SetupPaths system_setup_paths() {
    SetupPaths paths;
    for (const char* candidate : {"/usr/sbin/modprobe", "/sbin/modprobe"}) {
        if (::access(candidate, X_OK) == 0) {
            paths.modprobe = candidate;
            break;
        }
    }
    return paths;
}

int run_camera_setup(const SetupPaths& paths) {
    if (paths.modprobe.empty() || !paths.modprobe.is_absolute()) {
        complain("modprobe nicht gefunden");
        return kSetupLoadFailed;
    }
    const std::string modprobe = paths.modprobe.string();
    // modprobe answers "not found" and "could not load" with the same status; a dry run tells
    // the missing package apart, so the user learns what to install.
    if (run_program({modprobe, "--dry-run", "--quiet", "v4l2loopback"}, &kChildEnvironment) != 0) {
        complain(std::string("Kernelmodul v4l2loopback fehlt: Paket ") + kModulePackage +
                 " installieren");
        return kSetupModuleMissing;
    }
    // One argument per option, as a shell would pass card_label="Kestrovane Camera"; modprobe
    // quotes a value with a space for the kernel itself.
    if (int st = run_program({modprobe, "v4l2loopback", std::string("card_label=") + kLoopbackLabel,
                              "exclusive_caps=1"},
                             &kChildEnvironment);
        st != 0) {
        complain("modprobe v4l2loopback: Status " + std::to_string(st));
        return kSetupLoadFailed;
    }
    const std::string header = "# Kestrovane Camera: written by " + std::string(kSetupProgramName) +
                               ", loads the virtual camera at boot.\n";
    if (!replace_file(paths.etc_root / "modules-load.d", kBootEntryFile,
                      header + kModulesLoadLine + "\n") ||
        !replace_file(paths.etc_root / "modprobe.d", kBootEntryFile,
                      header + kModprobeOptionsLine + "\n"))
        return kSetupWriteFailed;
    return kSetupOk;
}

bool boot_entries_present(const std::filesystem::path& etc_root) {
    return file_has_line(etc_root / "modules-load.d" / kBootEntryFile, kModulesLoadLine) &&
           file_has_line(etc_root / "modprobe.d" / kBootEntryFile, kModprobeOptionsLine);
}

}  // namespace kestrovane::camera_service
