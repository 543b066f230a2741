// The privileged set-up step against a stand-in modprobe and a test root in place of /etc.

#include <kestrovane/camera_service/camera_setup.hpp>
#include <kestrovane/core/testing/env_guard.hpp>
#include <kestrovane/core/testing/temp_dir.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kestrovane::camera_service {
namespace {

using core::testing::EnvGuard;
using core::testing::TempDir;
namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, so a comparison fails instead of an exception
// ending the test.
std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces earlier content. The temporary stream is closed at the end of the statement, so a
// script written this way can be run right after.
void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

class CameraSetup : public ::testing::Test {
protected:
    // A stand-in modprobe: logs each call's arguments one per bracket and whether the caller's
    // environment reached it; answers a dry run with `dry_run_code` and a load with `load_code`.
    void modprobe(int dry_run_code, int load_code) {
        // Written anew on each call, so a test can change the exit codes between runs; the log is
        // only appended to and outlives the script.
        const fs::path script = dir_.path() / "modprobe";
        // Brackets around each argument keep one argument with a space in it, such as the label,
        // distinct from two arguments.
        write(script,
              "#!/bin/sh\n"
              "{ printf '[%s]' \"$@\"; printf ' leak=%s\\n' \"$KV_SETUP_PROBE\"; } >> '" +
                  log_path().string() +
                  "'\n"
                  "if [ \"$1\" = --dry-run ]; then exit " +
                  std::to_string(dry_run_code) + "; fi\nexit " + std::to_string(load_code) + "\n");
        ::chmod(script.c_str(), 0755);
        paths_.modprobe = script;
    }
    fs::path log_path() const { return dir_.path() / "modprobe.log"; }
    fs::path modules_load() const { return paths_.etc_root / "modules-load.d" / kBootEntryFile; }
    fs::path modprobe_d() const { return paths_.etc_root / "modprobe.d" / kBootEntryFile; }

    void SetUp() override {
        paths_.etc_root = dir_.path() / "etc";
        fs::create_directories(paths_.etc_root);
    }

    TempDir dir_{"kv-camera-setup"};
    SetupPaths paths_;
};

TEST_F(CameraSetup, LoadsTheModuleWithOurLabelThenWritesBothBootEntries) {
    // The environment of whoever started the step must not reach the root-run modprobe.
    EnvGuard probe("KV_SETUP_PROBE", "from-caller");
    modprobe(0, 0);
    ASSERT_EQ(run_camera_setup(paths_), kSetupOk);
    // Two calls in this order: a dry run to ask for the module, then the load with its options.
    // The empty leak= shows that KV_SETUP_PROBE did not get through.
    EXPECT_EQ(read(log_path()),
              "[--dry-run][--quiet][v4l2loopback] leak=\n"
              "[v4l2loopback][card_label=Kestrovane Camera][exclusive_caps=1] leak=\n");

    // This entry names just the module. The label and the other option stand in the modprobe.d
    // entry, so a boot needs both files.
    EXPECT_EQ(read(modules_load()),
              "# Kestrovane Camera: written by kestrovane-camera-setup, loads the virtual camera "
              "at boot.\nv4l2loopback\n");
    EXPECT_EQ(read(modprobe_d()),
              "# Kestrovane Camera: written by kestrovane-camera-setup, loads the virtual camera "
              "at boot.\noptions v4l2loopback card_label=\"Kestrovane Camera\" exclusive_caps=1\n");
    for (const auto& p : {modules_load(), modprobe_d()}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        // The mask 07777 takes in the setuid, setgid and sticky bits too, so nothing beyond 0644
        // passes.
        EXPECT_EQ(st.st_mode & 07777, 0644u) << p;
    }
    // The check must accept what the set-up itself has written.
    EXPECT_TRUE(boot_entries_present(paths_.etc_root));
}

TEST_F(CameraSetup, ARerunReplacesOldEntriesAndLeavesNoTemporaryFiles) {
    modprobe(0, 0);
    fs::create_directories(paths_.etc_root / "modprobe.d");
    // An older entry under the same file name, which the run has to replace and not extend.
    write(modprobe_d(), "options v4l2loopback card_label=\"Old\"\n");
    ASSERT_EQ(run_camera_setup(paths_), kSetupOk);
    // The second run meets folders and files that already exist and must succeed just the same.
    ASSERT_EQ(run_camera_setup(paths_), kSetupOk);
    EXPECT_EQ(read(modprobe_d()).find("Old"), std::string::npos);
    for (const char* sub : {"modules-load.d", "modprobe.d"}) {
        std::size_t files = 0;
        for (const auto& e : fs::directory_iterator(paths_.etc_root / sub)) {
            // A temporary file left behind would fail here by its name and below by the count.
            EXPECT_EQ(e.path().filename(), kBootEntryFile);
            ++files;
        }
        EXPECT_EQ(files, 1u) << sub;
    }
}

// Both ways modprobe can fail must give their own result code and leave both folders without an
// entry.
TEST_F(CameraSetup, FailuresLeaveNoBootEntriesBehind) {
    struct Case {
        const char* what;
        int dry_run_code;
        int load_code;
        int want;
        // Expected lines in the log: 1 if the dry run already ends the set-up, 2 if the load was
        // tried as well.
        std::size_t calls;
    };
    const Case cases[] = {
        // The package is not installed (or its module was not built for this kernel).
        {"module missing", 1, 0, kSetupModuleMissing, 1},
        // Found but refused, for example an unsigned module under Secure Boot.
        {"load refused", 0, 1, kSetupLoadFailed, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(log_path());
        modprobe(c.dry_run_code, c.load_code);
        EXPECT_EQ(run_camera_setup(paths_), c.want);
        std::istringstream log(read(log_path()));
        std::size_t calls = 0;
        for (std::string line; std::getline(log, line);) ++calls;
        EXPECT_EQ(calls, c.calls);
        EXPECT_FALSE(fs::exists(modules_load()));
        EXPECT_FALSE(fs::exists(modprobe_d()));
        EXPECT_FALSE(boot_entries_present(paths_.etc_root));
    }
}

TEST_F(CameraSetup, NoModprobeOrUnwritableEtcAreReported) {
    // An empty path and a bare command name must both be refused; neither may lead to a search
    // through PATH.
    paths_.modprobe.clear();
    EXPECT_EQ(run_camera_setup(paths_), kSetupLoadFailed);
    paths_.modprobe = "modprobe";  // only ever by absolute path
    EXPECT_EQ(run_camera_setup(paths_), kSetupLoadFailed);
    EXPECT_FALSE(fs::exists(log_path()));

    modprobe(0, 0);
    fs::remove_all(paths_.etc_root);
    // A plain file in place of the folder makes writing fail for root as well, whom permission
    // bits would not stop.
    write(paths_.etc_root, "not a folder");
    EXPECT_EQ(run_camera_setup(paths_), kSetupWriteFailed);
}

TEST_F(CameraSetup, BootEntriesAreThereOnlyWithBothOfOurLines) {
    struct Case {
        const char* what;
        const char* modules_load;  // nullptr: no file
        const char* modprobe_d;
        bool present;
    };
    const char* kOptions = "options v4l2loopback card_label=\"Kestrovane Camera\" exclusive_caps=1";
    // The cases keep c_str() pointers into these two strings, so both must outlive the loop and
    // stay unchanged.
    const std::string options_line = std::string(kOptions) + "\n";
    const std::string options_with_comment = "# set up by hand\n" + std::string(kOptions) + "  \n";
    const Case cases[] = {
        {"none", nullptr, nullptr, false},
        {"only the load entry", "v4l2loopback\n", nullptr, false},
        {"only the options", nullptr, options_line.c_str(), false},
        {"both", "v4l2loopback\n", options_line.c_str(), true},
        {"comments and trailing blanks", "# x\nv4l2loopback \n", options_with_comment.c_str(),
         true},
        {"another label", "v4l2loopback\n",
         "options v4l2loopback card_label=\"OBS Virtual Camera\" exclusive_caps=1\n", false},
        {"load entry commented out", "#v4l2loopback\n", options_line.c_str(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case from empty folders, so that nullptr really means no file and not one
        // left by the case before.
        fs::remove_all(paths_.etc_root);
        fs::create_directories(paths_.etc_root / "modules-load.d");
        fs::create_directories(paths_.etc_root / "modprobe.d");
        if (c.modules_load) write(modules_load(), c.modules_load);
        if (c.modprobe_d) write(modprobe_d(), c.modprobe_d);
        EXPECT_EQ(boot_entries_present(paths_.etc_root), c.present);
    }
}

}  // namespace
}  // namespace kestrovane::camera_service
