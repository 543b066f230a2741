// The service's life: the socket set-up, its two threads, the I/O thread's poll loop and the
// sessions coming and going.

#include "log.hpp"
#include "service_core.hpp"
#include "try_status.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrovane::camera_service::detail {

namespace {

// Messages read from one client per pass, so that one client cannot starve the others.
constexpr int kMessagesPerPass = 32;

// How long a connection may stay without saying anything before it is dropped: every real client
// asks something as soon as it is connected.
constexpr std::chrono::seconds kQuietLimit{5};

// The longest a poll waits, so that quiet connections are looked at now and then.
constexpr std::chrono::milliseconds kPollLimit{1000};

// The socket folder must be ours alone: created 0700, or an existing folder that we own.
Status ensure_private_dir(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return -errno;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return -errno;
    if (!S_ISDIR(st.st_mode)) return -ENOTDIR;
    if (st.st_uid != ::geteuid()) return -EPERM;
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return -errno;
    return kOk;
}

}  // namespace

ServiceCore::ServiceCore(std::shared_ptr<ProviderSource> provider,
                         std::vector<std::shared_ptr<Device>> devices)
    : provider_(std::move(provider)), devices_(std::move(devices)) {}

ServiceCore::~ServiceCore() { stop(); }

Status ServiceCore::start(const ServiceOptions& options) {
    socket_path_ = options.socket_path.empty() ? default_socket_path() : options.socket_path;
    if (socket_path_.empty()) return -ENOENT;
    KV_TRY_STATUS(ensure_private_dir(socket_path_.parent_path()));

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& p = socket_path_.native();
    if (p.size() >= sizeof addr.sun_path) return -ENAMETOOLONG;
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);

    core::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return -errno;
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return -EEXIST;
        // A socket somebody still answers on belongs to a running instance; a dead one is stale.
        // The probe does not wait: an instance that hangs with its backlog full would otherwise
        // keep this one from starting at all; it still counts as running.
        core::UniqueFd probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (probe) {
            int c;
            do {
                c = ::connect(probe.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            } while (c != 0 && errno == EINTR);
            if (c == 0 || errno == EAGAIN) return kBusy;
        }
        ::unlink(p.c_str());
    }
    mode_t old = ::umask(0177);
    int b = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int bind_errno = errno;
    ::umask(old);
    if (b != 0) return -bind_errno;
    if (::listen(fd.get(), 16) != 0) return -errno;
    listen_fd_ = std::move(fd);
    wake_fd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_fd_) return -errno;

    // The dispatch thread first: the I/O thread may post to it as soon as it runs.
    auto dispatch = core::spawn_named("kestrovane-camera-queue",
                                      [this](std::stop_token stop) { dispatch_loop(stop); });
    if (dispatch) {
        dispatch_thread_ = std::move(*dispatch);
        dispatch_stop_ = dispatch_thread_.stop_token();
        auto io = core::spawn_named("kestrovane-camera-io",
                                    [this](std::stop_token stop) { io_loop(stop); });
        if (io) {
            io_thread_ = std::move(*io);
            service_log()->info("Kamera-Dienst bereit: {}", socket_path_.string());
            return kOk;
        }
        dispatch = std::unexpected(io.error());
        dispatch_thread_ = {};  // stops and joins it
    }
    service_log()->error("Kamera-Dienst: {}", dispatch.error().full_text());
    ::unlink(socket_path_.c_str());
    listen_fd_.reset();
    return -EAGAIN;
}

void ServiceCore::stop() {
    // Never started, or stopped before.
    if (!io_thread_.joinable() && !dispatch_thread_.joinable()) return;
    io_thread_.request_stop();
    dispatch_thread_.request_stop();
    io_thread_.join();
    dispatch_thread_.join();
    std::deque<std::function<void()>> unrun;
    {
        std::lock_guard lock(task_mutex_);
        unrun.swap(tasks_);
    }
    std::vector<std::uint64_t> ids;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, s] : sessions_) ids.push_back(id);
    }
    for (auto id : ids) drop_session(id, "Dienst beendet");
    std::lock_guard lock(mutex_);
    outputs_.clear();
    starters_.clear();
    ::unlink(socket_path_.c_str());
    listen_fd_.reset();
}

void ServiceCore::wake() {
    if (wake_fd_) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_fd_.get(), &one, sizeof one);
    }
}

void ServiceCore::io_loop(std::stop_token stop) {
    std::stop_callback wake_on_stop(stop, [this] { wake(); });
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<Session>> order;
    std::vector<std::uint64_t> broken, quiet;
    while (!stop.stop_requested()) {
        fds.clear();
        order.clear();
        broken.clear();
        quiet.clear();
        fds.push_back({listen_fd_.get(), POLLIN, 0});
        fds.push_back({wake_fd_.get(), POLLIN, 0});
        const auto now = std::chrono::steady_clock::now();
        auto next_check = now + kPollLimit;
        {
            std::lock_guard lock(mutex_);
            for (auto& [id, s] : sessions_) {
                if (s->broken) {
                    broken.push_back(id);
                    continue;
                }
                if (!s->spoke) {
                    const auto due = s->accepted + kQuietLimit;
                    if (due <= now) {
                        quiet.push_back(id);
                        continue;
                    }
                    next_check = std::min(next_check, due);
                }
                order.push_back(s);
            }
        }
        for (auto id : quiet) {
            service_log()->debug("Kamera-Dienst: Client {} blieb stumm, getrennt", id);
            drop_session(id, nullptr);
        }
        for (auto id : broken) {
            std::shared_ptr<Session> s;
            {
                std::lock_guard lock(mutex_);
                auto it = sessions_.find(id);
                if (it != sessions_.end()) s = it->second;
            }
            const char* reason = s ? s->fault.load() : nullptr;
            drop_session(id, reason ? reason : "Verbindung gestört");
        }
        if (!broken.empty()) continue;
        for (auto& s : order) {
            short events = POLLIN;
            {
                std::lock_guard lock(s->send_mutex);
                if (!s->outbox.empty()) events |= POLLOUT;
            }
            fds.push_back({s->fd.get(), events, 0});
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
            next_check - std::chrono::steady_clock::now());
        int r = ::poll(fds.data(), fds.size(),
                       static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
        if (r < 0) {
            if (errno == EINTR) continue;
            service_log()->error("Kamera-Dienst: poll fehlgeschlagen ({})", std::strerror(errno));
            break;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t v;
            [[maybe_unused]] auto n = ::read(wake_fd_.get(), &v, sizeof v);
        }
        if (fds[0].revents & POLLIN) accept_clients();
        for (std::size_t i = 0; i < order.size(); ++i) {
            const short revents = fds[i + 2].revents;
            if (revents & POLLOUT) flush(*order[i]);
            if (revents & ~POLLOUT) read_requests(order[i], revents);
        }
    }
}

void ServiceCore::flush(Session& session) {
    std::lock_guard lock(session.send_mutex);
    while (!session.outbox.empty() && !session.broken) {
        const Outgoing& out = session.outbox.front();
        int r = wire::send_message(session.fd.get(), out.type, out.request, out.payload.data(),
                                   out.payload.size(), -1, MSG_DONTWAIT);
        if (r == -EAGAIN) return;
        if (r != 0) {
            session.fault = "Verbindung gestört";
            session.broken = true;
            return;
        }
        session.outbox.pop_front();
    }
}

void ServiceCore::read_requests(const std::shared_ptr<Session>& session, short revents) {
    session->spoke = true;
    bool keep = true;
    const char* reason = "Verbindung getrennt";
    for (int k = 0; k < kMessagesPerPass && keep; ++k) {
        wire::Message msg;
        auto res = wire::recv_message(session->fd.get(), msg, MSG_DONTWAIT);
        if (res == wire::RecvResult::WouldBlock) break;
        if (res == wire::RecvResult::Closed) {
            keep = false;
        } else if (res == wire::RecvResult::Malformed) {
            keep = false;
            reason = "ungültige Nachricht";
        } else if (!handle(session, msg)) {
            keep = false;
            reason = "ungültige Anfrage";
        }
    }
    if (keep && (revents & (POLLHUP | POLLERR)) && !(revents & POLLIN)) keep = false;
    if (!keep) drop_session(session->id, reason);
}

void ServiceCore::accept_clients() {
    for (;;) {
        core::UniqueFd fd(
            ::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd) return;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) continue;
        if (cred.uid != ::geteuid()) {
            service_log()->warn("Kamera-Dienst: Verbindung von Benutzer {} (Prozess {}) abgelehnt",
                                cred.uid, cred.pid);
            continue;
        }
        std::uint64_t victim = 0;
        {
            // A bound on clients keeps a runaway peer from using up the descriptors, after which
            // the listening socket would stay readable without an accept succeeding. The feed
            // does not count, and connections that have said nothing make way for newcomers, so
            // idle connections never lock the feed out.
            std::lock_guard lock(mutex_);
            std::size_t feeding = 0;
            for (auto& [stream, set] : starters_) {
                Stream* s = find_stream(stream);
                if (s && s->direction() == StreamDirection::Sink) feeding += set.size();
            }
            if (sessions_.size() - std::min(feeding, sessions_.size()) >= kMaxSessions) {
                for (auto& [id, s] : sessions_)
                    if (!s->spoke && (victim == 0 || s->accepted < sessions_.at(victim)->accepted))
                        victim = id;
                if (victim == 0) {
                    if (!full_warned_)
                        service_log()->warn("Kamera-Dienst: zu viele Verbindungen, neue abgelehnt");
                    full_warned_ = true;
                    continue;
                }
            } else {
                full_warned_ = false;
                evict_warned_ = false;
            }
        }
        // Sessions come only through this thread, so the place freed here stays free.
        if (victim != 0) {
            if (!evict_warned_)
                service_log()->warn("Kamera-Dienst: zu viele Verbindungen, stumme werden getrennt");
            evict_warned_ = true;
            drop_session(victim, nullptr);
        }
        // A small send buffer bounds what a client that does not read can pile up; it then misses
        // frames instead of holding the service back.
        int sndbuf = 64 * 1024;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
        auto session = std::make_shared<Session>();
        auto info = std::make_shared<ClientInfo>();
        info->pid = cred.pid;
        info->uid = cred.uid;
        {
            std::lock_guard lock(mutex_);
            session->id = info->id = next_session_++;
        }
        session->client = info;
        session->fd = std::move(fd);
        session->accepted = std::chrono::steady_clock::now();
        if (!provider_->connect_client(session->client)) continue;
        std::lock_guard lock(mutex_);
        sessions_[session->id] = session;
    }
}

void ServiceCore::drop_session(std::uint64_t id, const char* reason) {
    std::shared_ptr<Session> session;
    std::vector<ObjectId> started;
    {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(id);
        if (it == sessions_.end()) return;
        session = it->second;
        sessions_.erase(it);
        for (auto& [stream, set] : starters_)
            if (set.count(id)) started.push_back(stream);
    }
    // A quiet connection that made way for a newcomer was logged once for the whole crowd.
    if (reason && std::string_view(reason) != "Verbindung getrennt")
        service_log()->warn("Kamera-Dienst: Client {} getrennt: {}", id, reason);
    ::shutdown(session->fd.get(), SHUT_RDWR);
    for (ObjectId stream : started) stop_stream(id, stream);
    provider_->disconnect_client(session->client);
    std::lock_guard lock(mutex_);
    session->queued.clear();
}

}  // namespace kestrovane::camera_service::detail
