#pragma once

// The main view's camera set-up through the real activation request, with stand-ins for pkexec
// and systemctl (shell scripts that log their arguments and can be held at a gate, so a test sees
// the states in between) in a private tree that plays /sys and /etc, and the real camera program.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kestrovane/camera/testing/camera_process.hpp"
#include "kestrovane/camera_service/camera_setup.hpp"
#include "kestrovane/core/i18n.hpp"
#include "kestrovane/core/testing/temp_dir.hpp"
#include "view_fixture.hpp"

namespace kestrovane::view::testing {

inline constexpr const char* kStandInSetup = "/usr/bin/true";

// Restores the UI language the other tests expect.
class LanguageGuard {
public:
    explicit LanguageGuard(core::Language lang) : before_(core::i18n::current_language()) {
        core::i18n::set_language(lang);
    }
    ~LanguageGuard() { core::i18n::set_language(before_); }
    LanguageGuard(const LanguageGuard&) = delete;
    LanguageGuard& operator=(const LanguageGuard&) = delete;

private:
    core::Language before_;
};

inline bool activation_running() { return thread_running("kv-activation"); }
inline bool poll_running() { return thread_running("kv-install-poll"); }

class InstallFlowTest : public ViewTest {
protected:
    // The two programs the request runs; each call of a gated one draws a ticket (1, 2, …).
    enum class Tool { Pkexec, Systemctl };

    void SetUp() override {
        ViewTest::SetUp();
        // The cheap engine settings; without them the defaults would also feed the camera.
        store(pattern_settings());
        ASSERT_TRUE(request_camera_.wait_ready());
        write(root() / "unit" / camera_service::kUnitName,
              "[Unit]\nDescription=Kestrovane Camera\n\n[Service]\nExecStart=/usr/bin/true\n\n"
              "[Install]\nWantedBy=default.target\n");
        options_.program = "/opt/Kestrovane.app/usr/bin/kestrovane-camera";
        // pkexec is asked only for a program the user cannot change: a system program stands in
        // (the pkexec stand-in never runs it).
        options_.setup_program = kStandInSetup;
        options_.shipped_unit = root() / "unit" / camera_service::kUnitName;
        options_.unit_dir = root() / "units";
        options_.sysfs_root = root() / "sys";
        options_.etc_root = root() / "etc";
        options_.socket_path = request_camera_.socket();
        options_.pkexec = script(Tool::Pkexec).string();
        options_.systemctl = script(Tool::Systemctl).string();
    }

    void TearDown() override {
        // Nothing may stay held, and no thread of a request may outlive the private folders and
        // variables it reads.
        for (Tool tool : {Tool::Pkexec, Tool::Systemctl}) write(gate(tool, "open-all"), "");
        EXPECT_TRUE(wait_still([] { return !activation_running() && !poll_running(); }));
    }

    const std::filesystem::path& root() const { return stand_ins_.path(); }

    static void write(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static const char* name(Tool tool) { return tool == Tool::Pkexec ? "pkexec" : "systemctl"; }
    std::filesystem::path gate(Tool tool, const std::string& what) const {
        return root() / "gates" / (std::string(name(tool)) + "-" + what);
    }

    // The labelled loopback device and its boot entries, as a finished set-up leaves them.
    void set_up_done() const {
        write(root() / "sys" / "class" / "video4linux" / "video7" / "name", "Kestrovane Camera\n");
        write(root() / "etc" / "modules-load.d" / camera_service::kBootEntryFile, "v4l2loopback\n");
        write(root() / "etc" / "modprobe.d" / camera_service::kBootEntryFile,
              std::string(camera_service::kModprobeOptionsLine) + "\n");
    }

    // From now on each gated call of `tool` waits until its ticket's gate opens.
    void hold(Tool tool) const { write(gate(tool, "hold"), ""); }
    // Lets the call with this ticket go on, ending with `code` (pkexec sets up first on 0).
    void release(Tool tool, int ticket, int code = 0) const {
        write(gate(tool, "code-" + std::to_string(ticket)), std::to_string(code) + "\n");
        write(gate(tool, "open-" + std::to_string(ticket)), "");
    }
    // Every later gated call of `tool` ends with `code` (until release sets its own).
    void answer(Tool tool, int code) const {
        write(gate(tool, "code-default"), std::to_string(code) + "\n");
    }
    // Whether the gated call with this ticket has started.
    bool called(Tool tool, int ticket) const {
        return std::filesystem::exists(gate(tool, "ticket-" + std::to_string(ticket)));
    }
    std::string log(Tool tool) const { return read(root() / (std::string(name(tool)) + ".log")); }

    // Every pkexec call is gated (it runs the set-up step); of systemctl's three calls per
    // request only the first.
    std::filesystem::path script(Tool tool) const {
        const std::string n = name(tool);
        const auto gates = (root() / "gates").string();
        const auto dev = (root() / "sys" / "class" / "video4linux" / "video7").string();
        const auto etc = (root() / "etc").string();
        std::string text = "#!/bin/sh\n";
        text += "printf '%s\\n' \"$*\" >> '" + (root() / (n + ".log")).string() + "'\n";
        text += "g='" + gates + "/" + n + "'\n";
        if (tool == Tool::Systemctl) text += "[ \"$2\" = daemon-reload ] || exit 0\n";
        // mkdir is atomic: two requests at once draw different tickets.
        text += "t=1\nwhile ! mkdir \"$g-ticket-$t\" 2>/dev/null; do t=$((t+1)); done\n";
        text +=
            "if [ -e \"$g-hold\" ]; then\n"
            "  while [ ! -e \"$g-open-$t\" ] && [ ! -e \"$g-open-all\" ]; do sleep 0.02; done\n"
            "fi\n";
        text +=
            "code=0\n[ -e \"$g-code-default\" ] && code=$(cat \"$g-code-default\")\n"
            "[ -e \"$g-code-$t\" ] && code=$(cat \"$g-code-$t\")\n";
        if (tool == Tool::Pkexec) {
            text += "if [ \"$code\" = 0 ]; then\n  mkdir -p '" + dev + "' '" + etc +
                    "/modules-load.d' '" + etc + "/modprobe.d'\n  echo 'Kestrovane Camera' > '" +
                    dev + "/name'\n  echo v4l2loopback > '" + etc + "/modules-load.d/" +
                    camera_service::kBootEntryFile + "'\n  echo '" +
                    camera_service::kModprobeOptionsLine + "' > '" + etc + "/modprobe.d/" +
                    camera_service::kBootEntryFile + "'\nfi\n";
        }
        text += "exit $code\n";
        const auto path = root() / "bin" / n;
        write(path, text);
        ::chmod(path.c_str(), 0755);
        std::filesystem::create_directories(root() / "gates");
        return path;
    }

    core::testing::TempDir stand_ins_{"kv-install-flow"};
    // The camera program the request waits for: a folder of its own, so whether the view's
    // runtime folder has a camera (what the wait after the installation looks for) is up to the
    // test.
    camera::testing::RuntimeDir request_runtime_;
    camera::testing::CameraProcess request_camera_{request_runtime_.path()};
    camera_service::ActivationOptions options_;
};

}  // namespace kestrovane::view::testing
