#include <kestrovane/vcam/install.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace kestrovane::vcam {
namespace {

namespace cs = camera_service;
using namespace std::chrono_literals;

// Collects the handler's calls; safe to feed from any thread.
struct Recorder {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<InstallEvent> events;
    InstallHandler handler() {
        return [this](InstallEvent e) {
            std::lock_guard lock(mutex);
            events.push_back(std::move(e));
            cv.notify_all();
        };
    }
    std::vector<InstallEvent> wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, 20s, [&] { return events.size() >= n; });
        return events;
    }
};

TEST(InstallEventText, DebugForms) {
    struct Case {
        InstallEvent event;
        const char* text;
    };
    const Case cases[] = {
        {InstallEvent::NeedsApproval{}, "NeedsApproval"},
        {InstallEvent::Done{true}, "Done { reboot_required: true }"},
        {InstallEvent::Done{false}, "Done { reboot_required: false }"},
        {InstallEvent::Failed{""}, "Failed(\"\")"},
        {InstallEvent::Failed{"kaputt"}, "Failed(\"kaputt\")"},
        {InstallEvent::Failed{"say \"no\"\\\n\t\x01"},
         "Failed(\"say \\\"no\\\"\\\\\\n\\t\\u{1}\")"},
        {InstallEvent::Failed{"Gerät"}, "Failed(\"Gerät\")"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_text(c.event), c.text);
}

TEST(DelegateCallbacks, EachCallbackGivesExactlyOneEvent) {
    Recorder rec;
    auto delegate = Delegate::create(rec.handler());
    auto request =
        cs::ActivationRequest::activation_request_for_extension("org.kestrovane.app.camera");

    EXPECT_EQ(delegate->action_for_replacing_extension(*request, {}, {}),
              cs::ReplacementAction::Replace);
    EXPECT_TRUE(rec.events.empty()) << "the replacement question reports nothing";

    delegate->request_needs_user_approval(*request);
    delegate->request_did_finish_with_result(*request, cs::RequestResult::Completed);
    delegate->request_did_finish_with_result(*request, cs::RequestResult::WillCompleteAfterReboot);
    delegate->request_did_fail_with_error(*request, {5, "Nicht erlaubt"});
    const std::vector<InstallEvent> want = {InstallEvent::NeedsApproval{},
                                            InstallEvent::Done{false}, InstallEvent::Done{true},
                                            InstallEvent::Failed{"Nicht erlaubt"}};
    EXPECT_EQ(rec.events, want);
}

TEST(DelegateCallbacks, TwoDelegatesCallTheirOwnHandlers) {
    Recorder a, b;
    auto da = Delegate::create(a.handler());
    auto db = Delegate::create(b.handler());
    auto request = cs::ActivationRequest::activation_request_for_extension("x");
    da->request_needs_user_approval(*request);
    db->request_did_fail_with_error(*request, {1, "b"});
    EXPECT_EQ(a.events, std::vector<InstallEvent>{InstallEvent::NeedsApproval{}});
    EXPECT_EQ(b.events, std::vector<InstallEvent>{InstallEvent::Failed{"b"}});
}

TEST(DelegateCallbacks, ReleasingTheDelegateReleasesTheHandler) {
    auto token = std::make_shared<int>(1);
    std::weak_ptr<int> watch = token;
    {
        auto d = Delegate::create([token](InstallEvent) {});
        token.reset();
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

// The activation request against stand-ins for pkexec and systemctl: real programs (shell
// scripts) that log their arguments and, for pkexec, may create the labelled device in a
// private sysfs tree.
class Activation : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ =
            (std::filesystem::temp_directory_path() / "kv-activate-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(templ.data()));
        root_ = templ;
        std::filesystem::create_directories(root_ / "sys" / "class" / "video4linux" / "video0");
        write(root_ / "sys" / "class" / "video4linux" / "video0" / "name", "Integrated Webcam\n");
        options_.sysfs_root = root_ / "sys";
        options_.unit_dir = root_ / "units";
        options_.program = "/opt/Kestrovane.app/usr/bin/kestrovane-camera";
        script("pkexec", 0, true);
        script("systemctl", 0, false);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    static void write(const std::filesystem::path& p, const std::string& text) {
        std::ofstream(p) << text;
    }
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // A stand-in program: logs "$@" one call per line, exits with `code`; pkexec may add the
    // labelled device.
    void script(const std::string& name, int code, bool makes_device) {
        auto path = root_ / name;
        std::string text =
            "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (root_ / (name + ".log")).string() + "'\n";
        if (makes_device) {
            auto dir = root_ / "sys" / "class" / "video4linux" / "video3";
            text += "mkdir -p '" + dir.string() + "' && echo 'Kestrovane Camera' > '" +
                    (dir / "name").string() + "'\n";
        }
        text += "exit " + std::to_string(code) + "\n";
        write(path, text);
        ::chmod(path.c_str(), 0755);
        if (name == "pkexec")
            options_.pkexec = path.string();
        else
            options_.systemctl = path.string();
    }
    std::string log(const std::string& name) { return read(root_ / (name + ".log")); }

    std::vector<InstallEvent> run() {
        Recorder rec;
        auto request = cs::ActivationRequest::activation_request_for_extension(
            "org.kestrovane.app.camera", options_);
        request->set_delegate(Delegate::create(rec.handler()));
        request->run();
        return rec.events;
    }

    std::filesystem::path root_;
    cs::ActivationOptions options_;
};

TEST_F(Activation, LoadsTheModuleWithApprovalThenStartsTheUnit) {
    auto events = run();
    EXPECT_EQ(events, (std::vector<InstallEvent>{InstallEvent::NeedsApproval{},
                                                 InstallEvent::Done{false}}));
    EXPECT_EQ(log("pkexec"),
              "modprobe v4l2loopback card_label=\"Kestrovane Camera\" exclusive_caps=1\n");
    EXPECT_EQ(log("systemctl"),
              "--user daemon-reload\n"
              "--user enable --now kestrovane-camera.service\n"
              "--user try-restart kestrovane-camera.service\n");
    auto unit = read(options_.unit_dir / "kestrovane-camera.service");
    EXPECT_NE(unit.find("ExecStart=\"/opt/Kestrovane.app/usr/bin/kestrovane-camera\"\n"),
              std::string::npos)
        << unit;
    EXPECT_NE(unit.find("WantedBy=default.target"), std::string::npos);
}

TEST_F(Activation, DeviceAlreadyThereNeedsNoApproval) {
    std::filesystem::create_directories(root_ / "sys" / "class" / "video4linux" / "video9");
    write(root_ / "sys" / "class" / "video4linux" / "video9" / "name", "Kestrovane Camera\n");
    EXPECT_EQ(run(), std::vector<InstallEvent>{InstallEvent::Done{false}});
    EXPECT_EQ(log("pkexec"), "");
}

TEST_F(Activation, FailuresReportTheirReason) {
    struct Case {
        const char* what;
        int pkexec_code;
        bool pkexec_makes_device;
        int systemctl_code;
        std::vector<InstallEvent> events;
    };
    const Case cases[] = {
        {"prompt dismissed",
         126,
         false,
         0,
         {InstallEvent::NeedsApproval{},
          InstallEvent::Failed{"v4l2loopback nicht geladen (pkexec modprobe: Status 126)"}}},
        {"module loaded earlier without our label",
         0,
         false,
         0,
         {InstallEvent::NeedsApproval{},
          InstallEvent::Failed{
              "Kein v4l2-Gerät namens \"Kestrovane Camera\" (v4l2loopback war schon mit anderen "
              "Optionen geladen)"}}},
        {"systemd refuses",
         0,
         true,
         1,
         {InstallEvent::NeedsApproval{},
          InstallEvent::Failed{"systemctl --user daemon-reload: Status 1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        std::filesystem::remove_all(root_ / "sys" / "class" / "video4linux" / "video3", ec);
        script("pkexec", c.pkexec_code, c.pkexec_makes_device);
        script("systemctl", c.systemctl_code, false);
        EXPECT_EQ(run(), c.events);
    }
}

TEST_F(Activation, MissingToolIsAFailureNotAHang) {
    options_.pkexec = (root_ / "no-such-pkexec").string();
    auto events = run();
    ASSERT_EQ(events.size(), 2u);
    auto* failed = events[1].get_if<InstallEvent::Failed>();
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->text.starts_with("v4l2loopback nicht geladen")) << failed->text;
}

TEST_F(Activation, AnInstalledUnitForAnotherProgramIsReplaced) {
    std::filesystem::create_directories(options_.unit_dir);
    write(options_.unit_dir / "kestrovane-camera.service",
          "[Service]\nExecStart=/old/kestrovane-camera\n");
    auto events = run();
    EXPECT_EQ(events.back(), InstallEvent{InstallEvent::Done{false}});
    EXPECT_NE(read(options_.unit_dir / "kestrovane-camera.service").find(options_.program.string()),
              std::string::npos);
}

TEST_F(Activation, ProgramPathIsQuotedForSystemdAndControlCharactersAreRefused) {
    options_.program = "/home/a \"b\"/100%/$HOME/kestrovane-camera";
    EXPECT_EQ(run().back(), InstallEvent{InstallEvent::Done{false}});
    auto unit = read(options_.unit_dir / "kestrovane-camera.service");
    EXPECT_NE(unit.find("ExecStart=\"/home/a \\\"b\\\"/100%%/$$HOME/kestrovane-camera\"\n"),
              std::string::npos)
        << unit;

    options_.program = "/tmp/evil\nExecStartPre=/bin/sh";
    auto events = run();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(events[0].get_if<InstallEvent::Failed>());
    EXPECT_TRUE(
        events[0].get_if<InstallEvent::Failed>()->text.starts_with("Ungültiger Programmpfad"));
}

TEST_F(Activation, SubmittedRequestReportsFromItsOwnThread) {
    Recorder rec;
    std::thread::id caller = std::this_thread::get_id(), reporter;
    auto request = cs::ActivationRequest::activation_request_for_extension(
        "org.kestrovane.app.camera", options_);
    request->set_delegate(Delegate::create([&](InstallEvent e) {
        std::lock_guard lock(rec.mutex);
        reporter = std::this_thread::get_id();
        rec.events.push_back(std::move(e));
        rec.cv.notify_all();
    }));
    request->submit();
    request.reset();  // the request keeps itself alive until it has reported
    auto events = rec.wait_for(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], InstallEvent{InstallEvent::Done{false}});
    std::lock_guard lock(rec.mutex);
    EXPECT_NE(reporter, caller);
}

}  // namespace
}  // namespace kestrovane::vcam
