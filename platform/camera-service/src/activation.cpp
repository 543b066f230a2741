#include <kestrovane/camera_service/activation.hpp>
#include <kestrovane/camera_service/camera_setup.hpp>
#include <kestrovane/camera_service/client.hpp>
#include <kestrovane/camera_service/v4l2_output.hpp>

#include <kestrovane/camera_service/protected_program.hpp>

#include <kestrovane/core/error.hpp>
#include <kestrovane/core/i18n.hpp>
#include <kestrovane/core/thread.hpp>

#include "log.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace kestrovane::camera_service {

namespace {

std::filesystem::path default_unit_dir() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return std::filesystem::path(config) / "systemd" / "user";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::filesystem::path(home) / ".config" / "systemd" / "user";
    return {};
}

std::filesystem::path default_program() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return self.parent_path() / "kestrovane-camera";
}

// systemd's quoting inside a double-quoted word: backslash and quote escaped, specifiers and
// variables doubled so they are taken literally.
std::string systemd_quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '%':
                out += "%%";
                break;
            case '$':
                out += "$$";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

std::optional<std::string> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The program an installed unit starts, read back from its ExecStart line.
std::string installed_program(const std::string& unit) {
    std::istringstream in(unit);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("ExecStart=", 0) == 0) return line.substr(10);
    }
    return {};
}

constexpr auto kReadyPoll = std::chrono::milliseconds(50);

// The quiet request's report: it is only logged.
constexpr const char* kSetupNeededText =
    "Kamera-Einrichtung nötig; die Administrator-Abfrage kommt nur über \"Install virtual "
    "camera\"";

// The program answers when a request for its device list gets a reply; a socket that accepts
// connections is not enough (the program may be hung, or ending).
bool camera_answers(const std::filesystem::path& socket) {
    std::shared_ptr<Client> client;
    if (Client::connect(client, socket) != kOk) return false;
    std::uint32_t size = 0;
    return client->get_property_data_size(kSystemObject, property::kDevices, size) == kOk;
}

// The threads submitted requests run on, as the system's extension manager would run them: a
// request outlives whoever submitted it. Threads of requests that have reported are joined at the
// next submission and at the program's exit.
class RequestThreads {
public:
    RequestThreads() = default;
    RequestThreads(const RequestThreads&) = delete;
    RequestThreads& operator=(const RequestThreads&) = delete;

    // A request still waiting at the exit (at a password prompt, on a systemctl that hangs, for
    // the camera program to answer) must not hold the program up: after a short grace it is given
    // up, a bounded number of them.
    ~RequestThreads() {
        std::lock_guard lock(mutex_);
        // A request waiting for the camera program stops at once; one inside a child program
        // (pkexec, systemctl) finishes that call first.
        for (auto& thread : threads_) thread.request_stop();
        const auto deadline = std::chrono::steady_clock::now() + kExitGrace;
        for (auto& thread : threads_) {
            const auto left = std::max(deadline - std::chrono::steady_clock::now(),
                                       std::chrono::steady_clock::duration::zero());
            if (!thread.join_for(left) && !given_up_.detach(thread)) thread.join();
        }
    }

    core::Result<void> start(std::function<void(std::stop_token)> body) {
        std::lock_guard lock(mutex_);
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (it->finished()) {
                it->join();
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
        threads_.push_back(KV_TRY(core::spawn_named("kestrovane-activation", std::move(body))));
        return {};
    }

private:
    static constexpr auto kExitGrace = std::chrono::seconds(1);
    static constexpr std::size_t kMaxGivenUp = 4;

    // Guarded by mutex_: one thread per request that has not been joined yet.
    std::mutex mutex_;
    std::vector<core::NamedThread> threads_;

    core::DetachBudget given_up_{kMaxGivenUp};
};

RequestThreads& request_threads() {
    static RequestThreads threads;
    return threads;
}

}  // namespace

std::optional<std::string> unit_file_text(const std::string& shipped,
                                          const std::filesystem::path& program) {
    const std::string p = program.string();
    if (p.empty() || p.front() != '/') return std::nullopt;
    for (unsigned char c : p)
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    std::istringstream in(shipped);
    std::string out, line;
    bool exec_start = false;
    while (std::getline(in, line)) {
        if (line.rfind("ExecStart=", 0) == 0) {
            line = "ExecStart=" + systemd_quote(p);
            exec_start = true;
        }
        out += line + "\n";
    }
    if (!exec_start) return std::nullopt;
    return out;
}

int run_program(const std::vector<std::string>& argv, const std::vector<std::string>* env) {
    if (argv.empty()) return -EINVAL;
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    if (env) {
        for (auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    pid_t pid = 0;
    int r =
        ::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), env ? envp.data() : environ);
    if (r != 0) return -r;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -errno;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -EINVAL;
}

std::string_view unprotected_setup_text() {
    return core::i18n::tr(
        "The camera set-up program could be changed without administrator rights, so it is not "
        "run as administrator. Install Kestrovane with \"cmake --install\" into a folder owned by "
        "root (such as /opt/kestrovane), or set up the camera by hand as "
        "apps/camera-extension/README.md describes",
        "Das Einrichtungsprogramm der Kamera ließe sich ohne Administratorrechte ändern und wird "
        "deshalb nicht als Administrator ausgeführt. Installiere Kestrovane mit \"cmake "
        "--install\" in einen Ordner, der root gehört (etwa /opt/kestrovane), oder richte die "
        "Kamera von Hand ein, wie apps/camera-extension/README.md beschreibt");
}

std::string setup_failure_text(int status, const std::string& pkexec) {
    switch (status) {
        case kSetupModuleMissing:
            return std::string("Das Kernelmodul v4l2loopback fehlt: bitte das Paket ") +
                   kModulePackage + " installieren";
        case kSetupLoadFailed:
            return "v4l2loopback ließ sich nicht laden (modprobe schlug fehl)";
        case kSetupWriteFailed:
            return "Einträge für den Systemstart nicht geschrieben (/etc/modules-load.d, "
                   "/etc/modprobe.d)";
        case 126:
            return "Administrator-Abfrage abgebrochen";
        case 127:
            return "Keine Administrator-Berechtigung (pkexec: Status 127)";
        default:
            break;
    }
    if (status < 0) return pkexec + " nicht startbar: " + std::strerror(-status);
    return "Einrichtung der Kamera fehlgeschlagen (Status " + std::to_string(status) + ")";
}

std::shared_ptr<ActivationRequest> ActivationRequest::activation_request_for_extension(
    std::string identifier, ActivationOptions options) {
    std::shared_ptr<ActivationRequest> r(new ActivationRequest());
    r->identifier_ = std::move(identifier);
    r->options_ = std::move(options);
    return r;
}

void ActivationRequest::submit() {
    auto self = shared_from_this();
    if (auto started = request_threads().start([self](std::stop_token stop) { self->run(stop); });
        !started) {
        if (delegate_)
            delegate_->request_did_fail_with_error(
                *this, {-EAGAIN, "Thread: " + started.error().full_text()});
    }
}

void ActivationRequest::run(std::stop_token stop) {
    auto delegate = delegate_;
    auto fail = [&](int code, std::string text) {
        service_log()->warn("Kamera-Aktivierung fehlgeschlagen: {}", text);
        if (delegate) delegate->request_did_fail_with_error(*this, {code, std::move(text)});
    };
    const std::filesystem::path program =
        options_.program.empty() ? default_program() : options_.program;
    const std::filesystem::path setup = options_.setup_program.empty()
                                            ? program.parent_path() / kSetupProgramName
                                            : options_.setup_program;
    const std::filesystem::path shipped_unit =
        options_.shipped_unit.empty()
            ? program.parent_path().parent_path() / "lib" / "systemd" / "user" / kUnitName
            : options_.shipped_unit;
    const std::filesystem::path unit_dir =
        options_.unit_dir.empty() ? default_unit_dir() : options_.unit_dir;
    const std::filesystem::path socket =
        options_.socket_path.empty() ? default_socket_path() : options_.socket_path;

    const auto shipped = read_file(shipped_unit);
    if (!shipped) return fail(-ENOENT, "Unit-Datei fehlt: " + shipped_unit.string());
    auto unit = unit_file_text(*shipped, program);
    if (!unit) return fail(-EINVAL, "Ungültiger Programmpfad: " + program.string());
    if (unit_dir.empty()) return fail(-ENOENT, "Kein Ordner für systemd-Benutzerdienste");

    // 1. Replacing a unit that starts another program is the delegate's call.
    const auto unit_path = unit_dir / kUnitName;
    if (auto existing = read_file(unit_path); existing && *existing != *unit) {
        ExtensionProperties old{identifier_, installed_program(*existing)};
        ExtensionProperties fresh{identifier_, program.string()};
        if (!delegate || delegate->action_for_replacing_extension(*this, old, fresh) !=
                             ReplacementAction::Replace)
            return fail(-ECANCELED, "Ersetzen abgelehnt");
    }

    // 2. The device now and after every reboot. A device that is there while the boot entries
    // are not would be gone after the next reboot, so the set-up runs then too. The password
    // prompt is the approval; the set-up program takes no arguments.
    if (!find_loopback_device(options_.sysfs_root) || !boot_entries_present(options_.etc_root)) {
        if (!options_.may_prompt) return fail(-EPERM, kSetupNeededText);
        const core::Result<std::filesystem::path> protected_setup = root_protected_program(setup);
        if (!protected_setup) {
            service_log()->warn("Kamera-Einrichtung nicht als root: {}",
                                protected_setup.error().full_text());
            return fail(-EPERM, std::string(unprotected_setup_text()));
        }
        if (delegate) delegate->request_needs_user_approval(*this);
        if (int st = run_program({options_.pkexec, protected_setup->string()}); st != kSetupOk)
            return fail(st, setup_failure_text(st, options_.pkexec));
    }
    // A module that other software loaded earlier ignores our options.
    if (!find_loopback_device(options_.sysfs_root))
        return fail(-ENODEV, std::string("Kein v4l2-Gerät namens \"") + kLoopbackLabel +
                                 "\" (v4l2loopback war schon mit anderen Optionen geladen)");

    // 3. The user unit, started for this session and at every login. restart rather than start:
    // a running instance looked for the device when it started, and may have found none.
    std::error_code ec;
    std::filesystem::create_directories(unit_dir, ec);
    if (ec) return fail(-ec.value(), "Ordner " + unit_dir.string() + ": " + ec.message());
    {
        const auto tmp = unit_path.string() + ".tmp";
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << *unit;
        out.close();
        if (!out) return fail(-EIO, "Datei " + tmp + " nicht geschrieben");
        std::filesystem::rename(tmp, unit_path, ec);
        if (ec) return fail(-ec.value(), "Datei " + unit_path.string() + ": " + ec.message());
    }
    for (const char* verb : {"daemon-reload", "enable", "restart"}) {
        std::vector<std::string> argv = {options_.systemctl, "--user", verb};
        if (std::strcmp(verb, "daemon-reload") != 0) argv.emplace_back(kUnitName);
        if (int st = run_program(argv); st != 0)
            return fail(st,
                        std::string("systemctl --user ") + verb + ": Status " + std::to_string(st));
    }

    // 4. Done only once the program serves: systemd reports a started unit before the program
    // has set up its socket, and a program that fails at once is restarted rather than reported.
    const auto deadline = std::chrono::steady_clock::now() + options_.ready_timeout;
    while (!camera_answers(socket)) {
        if (stop.stop_requested() || std::chrono::steady_clock::now() >= deadline)
            return fail(-ETIMEDOUT, "kestrovane-camera antwortet nicht auf " + socket.string() +
                                        " (journalctl --user -u " + kUnitName + ")");
        std::this_thread::sleep_for(kReadyPoll);
    }
    if (delegate) delegate->request_did_finish_with_result(*this, RequestResult::Completed);
}

}  // namespace kestrovane::camera_service
