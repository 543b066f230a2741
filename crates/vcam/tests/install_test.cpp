/*
 * Checks the path from an activation request to the events an install handler sees. Plain tests
 * call the delegate's callbacks directly; the fixture runs whole requests against a temporary
 * folder tree, logging shell scripts in place of pkexec and systemctl, and a live camera process.
 * A test adjusts the fixture's options, runs a request, then compares the recorded events with the
 * script logs and the unit file on disk. The device folder, boot entries and logs outlive a single
 * run within a test, so tests that loop over cases reset them first.
 */
#include <kestrovane/camera/testing/camera_process.hpp>
#include <kestrovane/camera_service/camera_setup.hpp>
#include <kestrovane/vcam/install.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace kestrovane::vcam {
namespace {

namespace cs = camera_service;
using namespace std::chrono_literals;

constexpr const char* kStandInSetup = "/usr/bin/true";

// Collects the handler's calls; safe to feed from any thread.
struct Recorder {
    // Guards `events`. Tests whose callbacks run on their own thread read `events` without it;
    // once a request runs on another thread, reads go through wait_for() or take the lock.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<InstallEvent> events;
    InstallHandler handler() {
        // Captures `this`, so the Recorder has to outlive every delegate holding the handler and
        // must not be moved.
        return [this](InstallEvent e) {
            std::lock_guard lock(mutex);
            events.push_back(std::move(e));
            cv.notify_all();
        };
    }
    // Returns a copy of what has arrived once there are `n` events or 20 seconds have passed.
    // After a timeout the copy is shorter than `n`, so callers check the size before indexing.
    std::vector<InstallEvent> wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        // The predicate is checked before the first wait, so events that arrived earlier are not
        // missed, and spurious wake-ups go back to waiting.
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
    // The request is never run here. It only serves as the argument the callbacks require, so
    // every recorded event comes from the direct calls below.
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
    // Completed maps to a false reboot flag and WillCompleteAfterReboot to a true one. Of the
    // error only the text survives; the code 5 has no place in the event.
    const std::vector<InstallEvent> want = {InstallEvent::NeedsApproval{},
                                            InstallEvent::Done{false}, InstallEvent::Done{true},
                                            InstallEvent::Failed{"Nicht erlaubt"}};
    EXPECT_EQ(rec.events, want);
}

TEST(DelegateCallbacks, TwoDelegatesCallTheirOwnHandlers) {
    // Each delegate must keep its own handler: state shared between delegates would put b's
    // failure into a's list or lose one of the two events.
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
        // Drops the test's own reference, so from here on the copy captured by the handler alone
        // keeps the int alive. The weak pointer therefore tells whether the handler still exists.
        token.reset();
        EXPECT_FALSE(watch.expired());
    }
    // Would fail if the delegate were kept alive by a reference to itself or by a registry that
    // outlasts the last shared_ptr.
    EXPECT_TRUE(watch.expired());
}

// The activation request against stand-ins for pkexec and systemctl (real programs: shell
// scripts that log their arguments; pkexec may also do what the set-up step would, in a private
// sysfs and etc tree) and the real camera program serving in a private runtime folder.
class Activation : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ =
            (std::filesystem::temp_directory_path() / "kv-activate-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so `templ` holds the real folder name only after
        // this call.
        ASSERT_TRUE(::mkdtemp(templ.data()));
        root_ = templ;
        std::filesystem::create_directories(root_ / "sys" / "class" / "video4linux" / "video0");
        // An unrelated camera is always present, so a run that accepted just any video device
        // would skip the set-up step and fail the tests.
        write(root_ / "sys" / "class" / "video4linux" / "video0" / "name", "Integrated Webcam\n");
        options_.sysfs_root = root_ / "sys";
        options_.etc_root = root_ / "etc";
        // Not created here, so the runs that expect an installed unit also show that activation
        // creates the folder.
        options_.unit_dir = root_ / "units";
        options_.program = "/opt/Kestrovane.app/usr/bin/kestrovane-camera";
        // A program the user cannot change, as pkexec requires; the stand-in never runs it.
        options_.setup_program = kStandInSetup;
        options_.shipped_unit = KESTROVANE_CAMERA_UNIT;
        options_.socket_path = camera_.socket();
        // Activation reports Done only after the camera program answers, so the process must be
        // serving before a test starts its request.
        ASSERT_TRUE(camera_.wait_ready());
        // Has to follow the assignments above: script() writes the current root_ and etc_root into
        // the script's text, and changing etc_root later would not reach it.
        script("pkexec", 0, true);
        script("systemctl", 0, false);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed clean-up from throwing out of the tear-down.
        std::filesystem::remove_all(root_, ec);
    }

    static void write(const std::filesystem::path& p, const std::string& text) {
        std::ofstream(p) << text;
    }
    // A file that does not exist reads as an empty string. The log checks rely on this: an empty
    // log means the program was not called since the logs were last cleared.
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // The labelled device and the boot entries, as a completed set-up leaves them.
    void set_up_done() const {
        // script() creates the same folder and files from its shell text; change the two together,
        // or a prepared set-up and a prompted one stop being equivalent.
        auto dir = root_ / "sys" / "class" / "video4linux" / "video3";
        std::filesystem::create_directories(dir);
        write(dir / "name", "Kestrovane Camera\n");
        boot_entries();
    }
    void boot_entries() const {
        for (const char* sub : {"modules-load.d", "modprobe.d"})
            std::filesystem::create_directories(options_.etc_root / sub);
        write(options_.etc_root / "modules-load.d" / cs::kBootEntryFile, "v4l2loopback\n");
        write(options_.etc_root / "modprobe.d" / cs::kBootEntryFile,
              std::string(cs::kModprobeOptionsLine) + "\n");
    }

    // A stand-in program: logs its arguments, one call per line, and exits with `code`; pkexec
    // may first create the labelled device and the boot entries.
    void script(const std::string& name, int code, bool sets_up) {
        // Calling it again for the same name overwrites the script and leaves the log in place,
        // which is how a test changes exit codes between runs.
        auto path = root_ / name;
        // "$*" joins the arguments with spaces, so `systemctl --user daemon-reload` logs the line
        // "--user daemon-reload". The log is appended to, which keeps the order of several calls.
        std::string text =
            "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (root_ / (name + ".log")).string() + "'\n";
        // These commands run before the exit line, so the device and entries exist by the time the
        // caller sees the status. Paths are single-quoted to keep the shell from expanding them.
        if (sets_up) {
            auto dir = root_ / "sys" / "class" / "video4linux" / "video3";
            auto etc = options_.etc_root;
            text += "mkdir -p '" + dir.string() + "' '" + (etc / "modules-load.d").string() +
                    "' '" + (etc / "modprobe.d").string() + "'\necho 'Kestrovane Camera' > '" +
                    (dir / "name").string() + "'\necho v4l2loopback > '" +
                    (etc / "modules-load.d" / cs::kBootEntryFile).string() + "'\necho '" +
                    cs::kModprobeOptionsLine + "' > '" +
                    (etc / "modprobe.d" / cs::kBootEntryFile).string() + "'\n";
        }
        text += "exit " + std::to_string(code) + "\n";
        write(path, text);
        ::chmod(path.c_str(), 0755);
        // Points the options at the script just written; any name other than "pkexec" replaces
        // systemctl.
        if (name == "pkexec")
            options_.pkexec = path.string();
        else
            options_.systemctl = path.string();
    }
    std::string log(const std::string& name) { return read(root_ / (name + ".log")); }
    void clear_logs() {
        std::error_code ec;
        std::filesystem::remove(root_ / "pkexec.log", ec);
        std::filesystem::remove(root_ / "systemctl.log", ec);
    }

    // Runs a request with the current options on the calling thread, so all events are in when
    // run() returns and can be read without the lock. The options are passed by value, so a test
    // must change options_ before calling this.
    std::vector<InstallEvent> run() {
        Recorder rec;
        auto request = cs::ActivationRequest::activation_request_for_extension(
            "org.kestrovane.app.camera", options_);
        request->set_delegate(Delegate::create(rec.handler()));
        request->run();
        return rec.events;
    }

    // Declared before camera_, whose initializer uses its path. Members are destroyed in reverse
    // order, so the camera process goes away before its runtime folder does.
    camera::testing::RuntimeDir runtime_;
    camera::testing::CameraProcess camera_{runtime_.path()};
    std::filesystem::path root_;
    cs::ActivationOptions options_;
};

TEST_F(Activation, OnePromptRunsTheSetUpStepThenTheShippedUnitIsStarted) {
    auto events = run();
    EXPECT_EQ(events, (std::vector<InstallEvent>{InstallEvent::NeedsApproval{},
                                                 InstallEvent::Done{false}}));
    // pkexec gets the set-up program's absolute path and nothing else.
    EXPECT_EQ(log("pkexec"), std::string(kStandInSetup) + "\n");
    // The order matters to systemd: the reload makes it read the newly written unit before
    // enabling it, and a restart also replaces an instance that is already running an older
    // program.
    EXPECT_EQ(log("systemctl"),
              "--user daemon-reload\n"
              "--user enable kestrovane-camera.service\n"
              "--user restart kestrovane-camera.service\n");
    // The shipped unit, with ExecStart pointing at this installation's program.
    std::string want = read(KESTROVANE_CAMERA_UNIT);
    const auto at = want.find("ExecStart=");
    ASSERT_NE(at, std::string::npos);
    // Replaces from "ExecStart=" up to, but not including, the newline, so every other line of the
    // shipped file has to reach the installed unit unchanged.
    want.replace(at, want.find('\n', at) - at,
                 "ExecStart=\"/opt/Kestrovane.app/usr/bin/kestrovane-camera\"");
    EXPECT_EQ(read(options_.unit_dir / "kestrovane-camera.service"), want);
    // `systemctl enable` takes its links from the unit's install section; without this line the
    // camera would not start with the user's session.
    EXPECT_NE(want.find("WantedBy=default.target"), std::string::npos);
}

TEST_F(Activation, TheSetUpStepRunsUnlessDeviceAndBootEntriesAreBothThere) {
    // A device loaded by hand (or by an earlier version) without the boot entries would be gone
    // after a reboot; boot entries without the device mean the module is not loaded now.
    struct Case {
        const char* what;
        bool device;
        bool entries;
        bool prompt;
    };
    const Case cases[] = {
        {"nothing yet", false, false, true},
        {"device without boot entries", true, false, true},
        {"boot entries after a reboot without the module", false, true, true},
        {"both", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // A prompted run leaves the device and entries behind, so without this reset each later
        // case would look already set up.
        std::filesystem::remove_all(root_ / "sys" / "class" / "video4linux" / "video3", ec);
        std::filesystem::remove_all(options_.etc_root, ec);
        clear_logs();
        if (c.device) set_up_done();
        // set_up_done() also writes the boot entries. They are removed again so that the `entries`
        // flag alone decides whether they exist: "device without boot entries" would otherwise
        // equal "both".
        std::filesystem::remove_all(options_.etc_root, ec);
        if (c.entries) boot_entries();
        std::vector<InstallEvent> want;
        if (c.prompt) want.push_back(InstallEvent::NeedsApproval{});
        want.push_back(InstallEvent::Done{false});
        EXPECT_EQ(run(), want);
        EXPECT_EQ(!log("pkexec").empty(), c.prompt);
        // Holds for each case: the entries were either there beforehand or written by the pkexec
        // script during the run.
        EXPECT_TRUE(cs::boot_entries_present(options_.etc_root));
    }
}

TEST_F(Activation, FailuresReportTheirReason) {
    struct Case {
        const char* what;
        int pkexec_code;
        bool pkexec_sets_up;
        int systemctl_code;
        const char* reason;
    };
    // Most rows fail in the pkexec step. The one with status 0 but no set-up gets past it and
    // finds no labelled device; in the last, the set-up succeeds and the first systemctl call
    // exits with 1, so the reason names daemon-reload.
    const Case cases[] = {
        {"prompt dismissed", 126, false, 0, "Administrator-Abfrage abgebrochen"},
        {"not authorised", 127, false, 0, "Keine Administrator-Berechtigung (pkexec: Status 127)"},
        {"module package missing", cs::kSetupModuleMissing, false, 0,
         "Das Kernelmodul v4l2loopback fehlt: bitte das Paket v4l2loopback-dkms installieren"},
        {"module refused", cs::kSetupLoadFailed, false, 0,
         "v4l2loopback ließ sich nicht laden (modprobe schlug fehl)"},
        {"boot entries not written", cs::kSetupWriteFailed, false, 0,
         "Einträge für den Systemstart nicht geschrieben (/etc/modules-load.d, /etc/modprobe.d)"},
        {"unknown status", 9, false, 0, "Einrichtung der Kamera fehlgeschlagen (Status 9)"},
        {"module loaded earlier without our label", 0, false, 0,
         "Kein v4l2-Gerät namens \"Kestrovane Camera\" (v4l2loopback war schon mit anderen "
         "Optionen geladen)"},
        {"systemd refuses", 0, true, 1, "systemctl --user daemon-reload: Status 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // Clears what an earlier case may have created, so each case needs the prompt again and a
        // unit found afterwards can only come from the current run.
        std::filesystem::remove_all(root_ / "sys" / "class" / "video4linux" / "video3", ec);
        std::filesystem::remove_all(options_.etc_root, ec);
        std::filesystem::remove_all(options_.unit_dir, ec);
        script("pkexec", c.pkexec_code, c.pkexec_sets_up);
        script("systemctl", c.systemctl_code, false);
        EXPECT_EQ(run(), (std::vector<InstallEvent>{InstallEvent::NeedsApproval{},
                                                    InstallEvent::Failed{c.reason}}));
        // Limited to set-up steps that exited with an error. The systemctl row gets further, to
        // the point where the unit is being put in service, so it makes no such promise.
        if (c.pkexec_code != 0) {
            EXPECT_FALSE(std::filesystem::exists(options_.unit_dir / "kestrovane-camera.service"))
                << "a refused set-up installs no unit";
        }
    }
}

// A set-up program that the user (or anyone but root) could swap before the prompt is never handed
// to pkexec; the refusal says how to install it instead.
TEST_F(Activation, OnlyAProgramThatOnlyRootCanChangeIsRunAsRoot) {
    // Owned by the user running the test, which is what must rule it out; its content and mode
    // would otherwise make it a runnable program.
    const std::filesystem::path own = root_ / "kestrovane-camera-setup";
    write(own, "#!/bin/sh\n");
    ::chmod(own.c_str(), 0755);
    // Run as root, the test still needs a file that is not root's.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
    }
    // When the test runs as root, the copied program belongs to root, so only the write permission
    // for others on this folder can cause the refusal. The mode is set with chmod because the
    // umask would trim it at creation.
    const std::filesystem::path shared = root_ / "shared";
    std::filesystem::create_directories(shared / "bin");
    ::chmod(shared.c_str(), 0757);
    std::filesystem::copy_file("/usr/bin/true", shared / "bin" / "setup");
    std::filesystem::create_symlink(own, root_ / "link-to-own");
    const std::filesystem::path cases[] = {
        own,                       // the user's own file
        shared / "bin" / "setup",  // a folder on the way that others may write
        root_ / "link-to-own",     // a link leads to the same file
        root_ / "missing",         // nothing there
        "/usr/bin",                // no program file
    };
    for (const auto& setup : cases) {
        SCOPED_TRACE(setup.string());
        clear_logs();
        options_.setup_program = setup;
        // The lone Failed event shows that the refusal comes before the approval step:
        // NeedsApproval is not reported for a program that will not be run.
        EXPECT_EQ(run(), (std::vector<InstallEvent>{
                             InstallEvent::Failed{std::string(cs::unprotected_setup_text())}}));
        EXPECT_EQ(log("pkexec"), "");
        EXPECT_FALSE(std::filesystem::exists(options_.unit_dir / "kestrovane-camera.service"));
    }
    // pkexec gets the program's own path, never a link to it.
    std::filesystem::create_symlink("/usr/bin/true", root_ / "link-to-true");
    // The link sits in a folder the user can write, yet it is accepted because its target is what
    // gets judged and passed on. The last loop pass left the log empty, so a single line is
    // expected.
    options_.setup_program = root_ / "link-to-true";
    EXPECT_EQ(run().back(), InstallEvent{InstallEvent::Done{false}});
    EXPECT_EQ(log("pkexec"), std::string(kStandInSetup) + "\n");
}

TEST_F(Activation, ARequestThatMayNotPromptOnlyReportsTheNeededSetUp) {
    options_.may_prompt = false;
    EXPECT_EQ(run(), (std::vector<InstallEvent>{InstallEvent::Failed{
                         "Kamera-Einrichtung nötig; die Administrator-Abfrage kommt nur über "
                         "\"Install virtual camera\""}}));
    EXPECT_EQ(log("pkexec"), "");
    // An empty systemctl log shows that the request stops at the missing set-up and does not go on
    // to the unit.
    EXPECT_EQ(log("systemctl"), "");

    // With the set-up in place there is nothing to ask for, and the request completes.
    set_up_done();
    EXPECT_EQ(run(), (std::vector<InstallEvent>{InstallEvent::Done{false}}));
    EXPECT_EQ(log("pkexec"), "");
}

TEST_F(Activation, DoneOnlyWhenTheCameraProgramAnswers) {
    set_up_done();
    options_.socket_path = root_ / "nobody-serves.sock";
    // Replaces the ten-second default, so that waiting for a socket nobody serves ends quickly. It
    // applies to the paused program below as well.
    options_.ready_timeout = 300ms;
    auto events = run();
    // The set-up is already in place, so no NeedsApproval comes first and the timeout is the only
    // event.
    ASSERT_EQ(events.size(), 1u);
    auto* failed = events[0].get_if<InstallEvent::Failed>();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->text, "kestrovane-camera antwortet nicht auf " +
                                options_.socket_path.string() +
                                " (journalctl --user -u kestrovane-camera.service)");

    // A program that accepts connections but does not answer is not ready either.
    camera_.pause();
    options_.socket_path = camera_.socket();
    events = run();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].get_if<InstallEvent::Failed>());
}

TEST_F(Activation, MissingToolsAndFilesAreFailuresNotHangs) {
    options_.pkexec = (root_ / "no-such-pkexec").string();
    auto events = run();
    // Approval is announced before pkexec is started, so a pkexec that cannot be started still
    // yields NeedsApproval first and the failure second.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], InstallEvent{InstallEvent::Failed{
                             options_.pkexec + " nicht startbar: " + std::strerror(ENOENT)}});

    options_.shipped_unit = root_ / "no-such.service";
    events = run();
    // pkexec is still missing and the set-up still undone, yet only one event arrives: the shipped
    // unit is checked before the user is asked for anything.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], InstallEvent{InstallEvent::Failed{"Unit-Datei fehlt: " +
                                                           options_.shipped_unit.string()}});
}

TEST_F(Activation, AnInstalledUnitForAnotherProgramIsReplaced) {
    std::filesystem::create_directories(options_.unit_dir);
    // Names a different program in ExecStart, the situation in which the delegate is asked about
    // replacing; its answer is Replace, so the request goes on and overwrites the file.
    write(options_.unit_dir / "kestrovane-camera.service",
          "[Service]\nExecStart=/old/kestrovane-camera\n");
    auto events = run();
    EXPECT_EQ(events.back(), InstallEvent{InstallEvent::Done{false}});
    EXPECT_NE(read(options_.unit_dir / "kestrovane-camera.service").find(options_.program.string()),
              std::string::npos);
}

TEST_F(Activation, ProgramPathIsQuotedForSystemdAndControlCharactersAreRefused) {
    // Each special character has its own escape in the unit: a quote gets a backslash, % is
    // doubled because systemd expands specifiers, and $ is doubled because it expands variables.
    // The space needs only the surrounding quotes.
    options_.program = "/home/a \"b\"/100%/$HOME/kestrovane-camera";
    EXPECT_EQ(run().back(), InstallEvent{InstallEvent::Done{false}});
    auto unit = read(options_.unit_dir / "kestrovane-camera.service");
    EXPECT_NE(unit.find("ExecStart=\"/home/a \\\"b\\\"/100%%/$$HOME/kestrovane-camera\"\n"),
              std::string::npos)
        << unit;

    // Unescaped, the newline would end ExecStart and turn the rest into a directive of its own.
    // The run above already completed the set-up, so the failure is the only event.
    options_.program = "/tmp/evil\nExecStartPre=/bin/sh";
    auto events = run();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(events[0].get_if<InstallEvent::Failed>());
    EXPECT_TRUE(
        events[0].get_if<InstallEvent::Failed>()->text.starts_with("Ungültiger Programmpfad"));
}

TEST_F(Activation, SubmittedRequestReportsFromItsOwnThread) {
    Recorder rec;
    // `reporter` starts as the id that stands for no thread, which also differs from `caller`. The
    // comparison at the end therefore means something only because the event count is asserted
    // first.
    std::thread::id caller = std::this_thread::get_id(), reporter;
    auto request = cs::ActivationRequest::activation_request_for_extension(
        "org.kestrovane.app.camera", options_);
    // Does the work of Recorder::handler() and also notes the calling thread, under the same
    // mutex, so the test can read `reporter` once it holds the lock.
    request->set_delegate(Delegate::create([&](InstallEvent e) {
        std::lock_guard lock(rec.mutex);
        reporter = std::this_thread::get_id();
        rec.events.push_back(std::move(e));
        rec.cv.notify_all();
    }));
    request->submit();
    request.reset();  // the request keeps itself alive until it has reported
    // Two events are expected, NeedsApproval and then Done, because the fixture starts without a
    // set-up.
    auto events = rec.wait_for(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], InstallEvent{InstallEvent::Done{false}});
    std::lock_guard lock(rec.mutex);
    EXPECT_NE(reporter, caller);
}

TEST(CameraSetupProgram, TakesNoArguments) {
    // Whatever a caller passes could steer a program that runs as root; it refuses before
    // touching anything.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"/tmp/etc"}, std::vector<std::string>{"--help"},
          std::vector<std::string>{""}}) {
        // Runs the real set-up binary directly, without pkexec. The case with an empty string
        // matters because it still counts as an argument, so a check for non-empty text alone
        // would let it through.
        std::vector<std::string> argv = {KESTROVANE_CAMERA_SETUP_BIN};
        argv.insert(argv.end(), extra.begin(), extra.end());
        EXPECT_EQ(cs::run_program(argv), cs::kSetupUsage) << extra[0];
    }
}

}  // namespace
}  // namespace kestrovane::vcam
