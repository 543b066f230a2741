/*
 * Runs the camera service: a private Unix socket on which clients query properties, start streams
 * and exchange frames with the stream sources. Provider, Device and Stream form the object tree;
 * Provider::start_service hands it to a ServiceCore, which the streams reach through weak
 * pointers. The I/O thread accepts clients and answers requests, the dispatch thread runs the
 * completions of consume, and frames go out on the thread of the source that sends them. mutex_
 * guards sessions, queues, starters and outputs, and is released before the sources' start and
 * stop calls, which may send frames themselves.
 */
#include "log.hpp"
#include "service_core.hpp"

#include <kestrovane/camera_service/v4l2_output.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kestrovane::camera_service {

namespace {

// Devices and streams draw from this one counter, so an id names at most one object and a lookup
// may try the devices first and the streams next.
std::atomic<ObjectId> g_next_object{2};

// Starter id of an attached output (sessions count from 1).
constexpr std::uint64_t kOutputStarter = 0;

// An interrupted wait starts again with the full timeout. A timeout, an error, or a hangup without
// room to write counts as not writable.
bool wait_writable(int fd, int timeout_ms) {
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & POLLOUT);
}

// The socket folder must be ours alone: created 0700, or an existing folder that we own.
int ensure_private_dir(const std::filesystem::path& dir) {
    // Creates only the last folder of the path; its parent has to exist already.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return -errno;
    struct stat st {};
    // lstat does not follow a link, so a link in place of the folder ends as ENOTDIR.
    if (::lstat(dir.c_str(), &st) != 0) return -errno;
    if (!S_ISDIR(st.st_mode)) return -ENOTDIR;
    if (st.st_uid != ::geteuid()) return -EPERM;
    // An own folder that is merely too open is tightened instead of refused: mode 0755 leaves 055
    // under the mask and is set to 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return -errno;
    return 0;
}

}  // namespace

// Accepts exactly 36 characters, hex digits with dashes at positions 8, 13, 18 and 23, and returns
// them in upper case. Anything else gives no value.
std::optional<std::string> parse_uuid(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        char c = out[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return std::nullopt;
            continue;
        }
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
        out[i] = c;
    }
    return out;
}

std::filesystem::path default_socket_path() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Unset or relative yields an empty path, which ServiceCore::start turns into -ENOENT.
    if (!runtime || runtime[0] != '/') return {};
    return std::filesystem::path(runtime) / "kestrovane" / "camera.sock";
}

[[noreturn]] void run_forever() {
    // pause returns after each handled signal, hence the loop.
    for (;;) ::pause();
}

// ---- Stream, Device, Provider ----

Status Stream::create(std::string name, std::string_view uuid, StreamDirection direction,
                      ClockType clock, std::shared_ptr<StreamSource> source,
                      std::shared_ptr<Stream>& out) {
    auto canonical = parse_uuid(uuid);
    // The parsed form only decides whether the text is valid; the stream keeps the caller's
    // spelling. On failure out is left as it was.
    if (!canonical || !source) return kInvalidArgument;
    std::shared_ptr<Stream> s(new Stream());
    s->id_ = g_next_object++;
    s->name_ = std::move(name);
    s->uuid_ = std::string(uuid);
    s->direction_ = direction;
    s->clock_ = clock;
    s->source_ = std::move(source);
    out = std::move(s);
    return kOk;
}

void Stream::consume_sample_buffer_from_client(const ClientRef& client,
                                               ConsumeCompletion completion) {
    auto core = core_.lock();
    // Without a running service the completion is called at once on the caller's thread. Otherwise
    // consume hands it to the dispatch thread.
    if (!core) {
        if (completion) completion(nullptr, 0, 0, false, kNotRunning);
        return;
    }
    core->consume(*this, client, std::move(completion));
}

void Stream::send_sample_buffer(const SampleBufferRef& sample, std::uint32_t discontinuity,
                                std::uint64_t host_time_ns) {
    if (!sample) return;
    // While the service is not running, frames are dropped without a message. The locked pointer
    // keeps the core alive until send returns.
    if (auto core = core_.lock()) core->send(*this, sample, discontinuity, host_time_ns);
}

Status Device::create(std::string name, std::string_view uuid,
                      std::optional<std::string_view> legacy_uuid,
                      std::shared_ptr<DeviceSource> source, std::shared_ptr<Device>& out) {
    auto canonical = parse_uuid(uuid);
    if (!canonical || !source) return kInvalidArgument;
    std::shared_ptr<Device> d(new Device());
    d->id_ = g_next_object++;
    d->name_ = std::move(name);
    d->uuid_ = std::string(uuid);
    if (legacy_uuid) d->legacy_uuid_ = std::string(*legacy_uuid);
    d->source_ = std::move(source);
    out = std::move(d);
    return kOk;
}

Status Device::add_stream(const std::shared_ptr<Stream>& stream) {
    // The stream list is frozen once the device belongs to a provider, since the service threads
    // walk it without a lock.
    if (!stream || attached_) return kIllegalOperation;
    for (const auto& s : streams_)
        if (s == stream) return kIllegalOperation;
    streams_.push_back(stream);
    return kOk;
}

std::shared_ptr<Provider> Provider::create(std::shared_ptr<ProviderSource> source) {
    if (!source) return nullptr;
    std::shared_ptr<Provider> p(new Provider());
    p->source_ = std::move(source);
    return p;
}

Provider::~Provider() { stop_service(); }

Status Provider::add_device(const std::shared_ptr<Device>& device) {
    // A device belongs to one provider, and none can be added while the service runs, because
    // ServiceCore took its copy of the list at the start.
    if (!device || device->attached_ || core_) return kIllegalOperation;
    device->attached_ = true;
    devices_.push_back(device);
    return kOk;
}

Status Provider::start_service(const ServiceOptions& options) {
    if (core_) return kIllegalOperation;
    auto core = std::make_shared<detail::ServiceCore>(source_, devices_);
    // The streams are linked before the core starts: as soon as its threads run, a client may
    // start a source, and that source's first frames need the core. If the start fails, the links
    // are taken back.
    for (auto& d : devices_)
        for (auto& s : d->streams_) s->core_ = core;
    if (Status s = core->start(options); s != kOk) {
        for (auto& d : devices_)
            for (auto& st : d->streams_) st->core_.reset();
        return s;
    }
    core_ = core;
    // The loopback output is an extra. It takes the first source stream of the first device, and
    // if no node is found or it cannot be opened, the service runs on without it.
    if (options.use_loopback && !devices_.empty()) {
        std::shared_ptr<Stream> source_stream;
        for (auto& s : devices_.front()->streams_)
            if (s->direction() == StreamDirection::Source) {
                source_stream = s;
                break;
            }
        if (source_stream) {
            if (auto node = find_loopback_device(options.sysfs_root, options.dev_root)) {
                std::shared_ptr<V4l2Output> out;
                if (Status st = V4l2Output::open(*node, out); st == kOk) {
                    service_log()->info("v4l2-Ausgabe auf {}", node->string());
                    attach_output(source_stream, out);
                } else {
                    service_log()->warn("v4l2-Gerät {} nicht nutzbar ({})", node->string(), st);
                }
            }
        }
    }
    return kOk;
}

void Provider::stop_service() {
    if (!core_) return;
    // The core stops while the streams still point to it, so the sources are told to stop before
    // the links are cut. A second call finds no core_ and does nothing.
    core_->stop();
    for (auto& d : devices_)
        for (auto& s : d->streams_) s->core_.reset();
    core_.reset();
}

Status Provider::attach_output(const std::shared_ptr<Stream>& stream,
                               std::shared_ptr<VideoOutput> output) {
    if (!core_) return kNotRunning;
    return core_->attach_output(stream, std::move(output));
}

const std::filesystem::path& Provider::socket_path() const {
    static const std::filesystem::path empty;
    // The reference points into the running core, so a caller that needs the path beyond
    // stop_service has to copy it. The static empty path gives the other case something to refer
    // to.
    return core_ ? core_->socket_path() : empty;
}

// ---- ServiceCore ----

namespace detail {

ServiceCore::ServiceCore(std::shared_ptr<ProviderSource> provider,
                         std::vector<std::shared_ptr<Device>> devices)
    : provider_(std::move(provider)), devices_(std::move(devices)) {}

// Does nothing if stop has already run or start did not get as far as setting running_.
ServiceCore::~ServiceCore() { stop(); }

Status ServiceCore::start(const ServiceOptions& options) {
    socket_path_ = options.socket_path.empty() ? default_socket_path() : options.socket_path;
    if (socket_path_.empty()) return -ENOENT;
    if (int r = ensure_private_dir(socket_path_.parent_path()); r != 0) return r;

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& p = socket_path_.native();
    // The terminating zero has to fit too: with the 108 bytes Linux gives sun_path, 107 characters
    // are the limit.
    if (p.size() >= sizeof addr.sun_path) return -ENAMETOOLONG;
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);

    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return -errno;
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) {
        // Only a socket is ever removed here; any other file at that path makes the start fail.
        if (!S_ISSOCK(st.st_mode)) return -EEXIST;
        // A socket somebody still answers on belongs to a running instance; a dead one is stale.
        // The probe does not wait: an instance that hangs with its backlog full would otherwise
        // keep this one from starting at all; it still counts as running.
        UniqueFd probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (probe) {
            int c;
            do {
                c = ::connect(probe.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            } while (c != 0 && errno == EINTR);
            // On a non-blocking Unix socket EAGAIN means that the listener exists but its backlog
            // is full. Other errors count as a dead socket, whose file is removed because bind
            // refuses an existing path.
            if (c == 0 || errno == EAGAIN) return kBusy;
        }
        ::unlink(p.c_str());
    }
    // bind creates the socket file with 0777 less the umask, so 0177 leaves 0600 from the first
    // moment on. The umask belongs to the whole process and is therefore put back at once, with
    // errno saved before that call.
    mode_t old = ::umask(0177);
    int b = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int bind_errno = errno;
    ::umask(old);
    if (b != 0) return -bind_errno;
    if (::listen(fd.get(), 16) != 0) return -errno;
    listen_fd_ = std::move(fd);
    // The eventfd lets other threads end the poll in io_loop. It has to exist before the threads
    // start.
    wake_fd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_fd_) return -errno;

    // Set only when all the steps that can return an error are done, so stop has nothing to join
    // after such a failure.
    running_ = true;
    io_thread_ = std::thread([this] { io_loop(); });
    dispatch_thread_ = std::thread([this] { dispatch_loop(); });
    service_log()->info("Kamera-Dienst bereit: {}", socket_path_.string());
    return kOk;
}

void ServiceCore::stop() {
    // The exchange lets one caller through. stop must not be called from the I/O or dispatch
    // thread, for instance from a completion, because that thread would then join itself.
    if (!running_.exchange(false)) return;
    stopping_ = true;
    wake();
    task_cv_.notify_all();
    if (io_thread_.joinable()) io_thread_.join();
    if (dispatch_thread_.joinable()) dispatch_thread_.join();
    // Collected after the joins, when no further client can be accepted. The ids are copied
    // because drop_session takes mutex_ itself and erases from sessions_.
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
        // The eventfd adds up its writes, so several calls before the next poll show as one event
        // and a single read clears them.
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_fd_.get(), &one, sizeof one);
    }
}

void ServiceCore::post(std::function<void()> task) {
    {
        std::lock_guard lock(task_mutex_);
        // Once stopping, tasks are discarded, and a consume asked for that late gets no
        // completion.
        if (stopping_) return;
        tasks_.push_back(std::move(task));
    }
    task_cv_.notify_one();
}

// A single thread takes the tasks in the order they were posted, one at a time, so completions do
// not overlap. On stop the waiting tasks are dropped without being run.
void ServiceCore::dispatch_loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(task_mutex_);
            task_cv_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            if (stopping_) {
                tasks_.clear();
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs without task_mutex_, so that a task may post the next one.
        task();
    }
}

void ServiceCore::io_loop() {
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<Session>> order;
    while (!stopping_) {
        // The poll list is rebuilt on each pass: slot 0 is the listener, slot 1 the eventfd, and
        // order[i] belongs to fds[i + 2]. order also keeps the sessions, and with them their
        // descriptors, alive for the whole pass.
        fds.clear();
        order.clear();
        fds.push_back({listen_fd_.get(), POLLIN, 0});
        fds.push_back({wake_fd_.get(), POLLIN, 0});
        std::vector<std::uint64_t> broken;
        {
            std::lock_guard lock(mutex_);
            for (auto& [id, s] : sessions_) {
                // send_to may mark a session from any thread; the dropping is left to this thread,
                // and done after mutex_ is released, since drop_session locks it.
                if (s->broken) {
                    broken.push_back(id);
                    continue;
                }
                fds.push_back({s->fd.get(), POLLIN, 0});
                order.push_back(s);
            }
        }
        for (auto id : broken) drop_session(id, "Verbindung gestört");
        // Dropping takes time and changes the session list, so the pass starts over before it
        // polls.
        if (!broken.empty()) continue;
        // The timeout makes the loop look at stopping_ and the broken marks about once a second
        // even without an event.
        int r = ::poll(fds.data(), fds.size(), 1000);
        if (r < 0) {
            if (errno == EINTR) continue;
            service_log()->error("Kamera-Dienst: poll fehlgeschlagen ({})", std::strerror(errno));
            break;
        }
        // Unread, the counter would keep the descriptor readable and poll would return at once
        // each time.
        if (fds[1].revents & POLLIN) {
            std::uint64_t v;
            [[maybe_unused]] auto n = ::read(wake_fd_.get(), &v, sizeof v);
        }
        // New clients are not in this pass's list; their first messages wait in the socket for the
        // next one.
        if (fds[0].revents & POLLIN) accept_clients();
        for (std::size_t i = 0; i < order.size(); ++i) {
            auto& pf = fds[i + 2];
            if (!pf.revents) continue;
            auto& session = order[i];
            // Several messages may wait; a bounded number per pass keeps one client from starving
            // the others.
            bool keep = true;
            const char* reason = "Verbindung getrennt";
            // poll reports a socket again as long as data is left in it, so messages beyond the
            // 32nd are read on the next pass.
            for (int k = 0; k < 32 && keep; ++k) {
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
            // While POLLIN is set a hung-up client may still have messages waiting. They are read
            // first, and recv_message reports the end once they are used up.
            if (keep && (pf.revents & (POLLHUP | POLLERR)) && !(pf.revents & POLLIN)) keep = false;
            if (!keep) drop_session(session->id, reason);
        }
    }
}

void ServiceCore::accept_clients() {
    for (;;) {
        UniqueFd fd(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        // The listener does not block, so this is the usual way out once no connection is waiting.
        // After an error it ends the round as well, and poll reports what is still pending.
        if (!fd) return;
        ucred cred{};
        socklen_t len = sizeof cred;
        // The kernel records these credentials when the peer connects, so they do not depend on
        // anything the client says. Each continue in this loop closes the connection through
        // UniqueFd.
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) continue;
        {
            // A bound on clients keeps a runaway peer from using up the descriptors, after which
            // the listening socket would stay readable without an accept succeeding.
            std::lock_guard lock(mutex_);
            if (sessions_.size() >= kMaxSessions) {
                // Logged once until a connection finds room again, so repeated attempts do not
                // fill the log.
                if (!full_warned_)
                    service_log()->warn("Kamera-Dienst: zu viele Verbindungen, neue abgelehnt");
                full_warned_ = true;
                continue;
            }
            full_warned_ = false;
        }
        // Only processes of the service's own user are let in, in addition to the 0700 folder and
        // the 0600 socket.
        if (cred.uid != ::geteuid()) {
            service_log()->warn("Kamera-Dienst: Verbindung von Benutzer {} (Prozess {}) abgelehnt",
                                cred.uid, cred.pid);
            continue;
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
            // Session and client share the id; consume later uses it to get from a ClientRef back
            // to the session.
            session->id = info->id = next_session_++;
        }
        session->client = info;
        session->fd = std::move(fd);
        // The provider may turn the client down. It is asked without mutex_, and the session is
        // entered only afterwards, so frames cannot reach a client that was not accepted.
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
        // Whoever erases the entry does the rest; a second call for the same id returns here, so
        // disconnect_client runs once per session.
        auto it = sessions_.find(id);
        if (it == sessions_.end()) return;
        session = it->second;
        sessions_.erase(it);
        // The streams are only noted here, because stop_stream locks mutex_ itself.
        for (auto& [stream, set] : starters_)
            if (set.count(id)) started.push_back(stream);
    }
    // The text doubles as a code: an ordinary disconnect is not logged, so the wording has to
    // match the default reason in io_loop.
    if (std::string_view(reason) != "Verbindung getrennt")
        service_log()->warn("Kamera-Dienst: Client {} getrennt: {}", id, reason);
    ::shutdown(session->fd.get(), SHUT_RDWR);
    // The sources stop before the provider hears that the client is gone.
    for (ObjectId stream : started) stop_stream(id, stream);
    provider_->disconnect_client(session->client);
    // Other threads may still hold the session, for example as a target in send. The queued frames
    // are freed now, not when the last holder lets go.
    std::lock_guard lock(mutex_);
    session->queued.clear();
}

bool ServiceCore::send_to(Session& session, std::uint16_t type, std::uint32_t request,
                          const void* payload, std::size_t size, int fd, bool may_wait) {
    // With may_wait set, for answers and notices, the call blocks for room; without it, for
    // frames, it gives up at once. False means not sent, which for a frame is normal and leaves
    // the session usable.
    if (session.broken) return false;
    // Frames go out under the camera's state lock: one must never queue up behind an answer that
    // waits for room in a slow client's socket. That client misses the frame instead.
    std::unique_lock lock(session.send_mutex, std::defer_lock);
    if (may_wait)
        lock.lock();
    else if (!lock.try_lock())
        return false;
    for (int attempt = 0;; ++attempt) {
        int r =
            wire::send_message(session.fd.get(), type, request, payload, size, fd, MSG_DONTWAIT);
        if (r == 0) return true;
        // Each wait lasts up to 500 ms. A wait without success, or a fourth send that still finds
        // no room, falls through and marks the session broken.
        if (r == -EAGAIN && may_wait && attempt < 3 && wait_writable(session.fd.get(), 500))
            continue;
        if (r == -EAGAIN && !may_wait) return false;  // a slow reader misses this one
        // Only marked here: drop_session calls the source's stop_stream, and the caller may be
        // that very source in the middle of sending.
        session.broken = true;
        wake();
        return false;
    }
}

bool ServiceCore::reply(Session& session, std::uint32_t request, Status status,
                        const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> payload;
    // The status always leads, so a client can read it even when no body follows.
    wire::append(payload, wire::ReplyHead{status, 0});
    payload.insert(payload.end(), body.begin(), body.end());
    send_to(session, wire::Reply, request, payload.data(), payload.size(), -1, true);
    // True means that the request was well formed, which is what handle reports to io_loop. A
    // failed send shows in session.broken instead.
    return true;
}

Stream* ServiceCore::find_stream(ObjectId id) {
    // Needs no lock: the device list is fixed when the core is built and the stream lists are
    // frozen once attached. The pointer is good as long as the core lives.
    for (auto& d : devices_)
        for (auto& s : d->streams_)
            if (s->id() == id) return s.get();
    return nullptr;
}

Device* ServiceCore::find_device(ObjectId id) {
    for (auto& d : devices_)
        if (d->id() == id) return d.get();
    return nullptr;
}

Status ServiceCore::property_value(ObjectId object, Selector selector,
                                   std::vector<std::uint8_t>& out) {
    // Serves both the size and the value request, so the value is built in full each time. Texts
    // go out without a terminating zero, id lists as plain ids one after the other.
    out.clear();
    auto put_text = [&](const std::string& s) { out.assign(s.begin(), s.end()); };
    if (object == kSystemObject) {
        if (selector != property::kDevices) return kUnknownProperty;
        for (auto& d : devices_) wire::append(out, d->id());
        return kOk;
    }
    if (Device* d = find_device(object)) {
        switch (selector) {
            case property::kDeviceUID:
                put_text(d->uuid());
                return kOk;
            case property::kName:
                put_text(d->name());
                return kOk;
            case property::kStreams:
                for (auto& s : d->streams()) wire::append(out, s->id());
                return kOk;
            case property::kTransportType: {
                // Source and provider are asked anew for each request, so the size a client got
                // earlier may differ from that of the value.
                auto props = d->source()->device_properties({DevicePropertyKey::TransportType});
                if (!props.transport_type) return kUnknownProperty;
                wire::append(out, *props.transport_type);
                return kOk;
            }
            case property::kModel: {
                auto props = d->source()->device_properties({DevicePropertyKey::Model});
                if (!props.model) return kUnknownProperty;
                put_text(*props.model);
                return kOk;
            }
            case property::kManufacturer: {
                auto props = provider_->provider_properties({ProviderPropertyKey::Manufacturer});
                if (!props.manufacturer) return kUnknownProperty;
                put_text(*props.manufacturer);
                return kOk;
            }
            default:
                return kUnknownProperty;
        }
    }
    if (Stream* s = find_stream(object)) {
        switch (selector) {
            case property::kDirection:
                wire::append(out, static_cast<std::uint32_t>(s->direction()));
                return kOk;
            case property::kName:
                put_text(s->name());
                return kOk;
            default:
                return kUnknownProperty;
        }
    }
    // An id that is neither the system object nor a device or stream; a known object with a
    // foreign selector gives kUnknownProperty instead.
    return kBadObject;
}

Status ServiceCore::start_stream(const std::shared_ptr<Session>& session, ObjectId device_id,
                                 ObjectId stream_id) {
    Device* device = find_device(device_id);
    if (!device) return kBadObject;
    std::shared_ptr<Stream> stream;
    // The stream must belong to the named device; one of another device counts as a bad stream.
    for (auto& s : device->streams())
        if (s->id() == stream_id) stream = s;
    if (!stream) return kBadStream;
    bool first;
    {
        std::lock_guard lock(mutex_);
        auto& set = starters_[stream_id];
        // Starting twice from one client is harmless: the set holds it once, and a single stop is
        // enough.
        if (set.count(session->id)) return kOk;
        // One feeder at a time: two clients writing into one sink would interleave their frames.
        if (stream->direction() == StreamDirection::Sink && !set.empty()) return kBusy;
        first = set.empty();
    }
    // Both calls run without mutex_, because a source that sends its first frame from within
    // start_stream takes that lock in send. Client requests are all handled on the I/O thread, so
    // no other client's start can come between the two locked parts.
    if (!stream->source()->authorized_to_start_stream_for_client(session->client))
        return kIllegalOperation;
    if (first && !stream->source()->start_stream()) return kUnspecified;
    std::lock_guard lock(mutex_);
    // Entered only after the source has started, so a refused or failed start leaves no starter
    // behind.
    starters_[stream_id].insert(session->id);
    return kOk;
}

Status ServiceCore::stop_stream(std::uint64_t starter, ObjectId stream_id) {
    Stream* stream = find_stream(stream_id);
    if (!stream) return kBadStream;
    bool last;
    {
        std::lock_guard lock(mutex_);
        auto it = starters_.find(stream_id);
        // Stopping a stream the starter never started, or has already stopped, is not an error and
        // does not reach the source.
        if (it == starters_.end() || !it->second.erase(starter)) return kOk;
        last = it->second.empty();
    }
    // The source runs as long as anyone is left: with clients 1 and 2 started, the stop of 1
    // leaves {2}, and only the stop of 2 gets here. An attached output counts as starter 0 and
    // keeps the stream going when all clients have left.
    if (last) stream->source()->stop_stream();
    return kOk;
}

Status ServiceCore::attach_output(const std::shared_ptr<Stream>& stream,
                                  std::shared_ptr<VideoOutput> output) {
    if (!stream || !output || stream->direction() != StreamDirection::Source ||
        !find_stream(stream->id()))
        return kBadStream;
    bool first;
    {
        std::lock_guard lock(mutex_);
        // Output and starter are entered before the source is started, so that send already finds
        // the output for the first frame.
        outputs_[stream->id()].push_back(std::move(output));
        auto& set = starters_[stream->id()];
        first = set.empty();
        set.insert(kOutputStarter);
    }
    if (first) stream->source()->start_stream();
    return kOk;
}

bool ServiceCore::handle(const std::shared_ptr<Session>& session, wire::Message& msg) {
    using namespace wire;
    // False means a malformed request and makes io_loop drop the client. A well-formed request
    // that cannot be met gets an answer with an error status and the connection stays.
    const auto type = msg.header.type;
    const auto req = msg.header.request;
    if (type == Enqueue) return handle_enqueue(session, msg);
    if (msg.fd) return false;  // descriptors only come with frames
    switch (type) {
        case GetPropertySize:
        case GetProperty: {
            PropertyRequest pr{};
            // A payload has to have exactly the size of its struct, here and in the cases below;
            // extra bytes are refused like missing ones.
            if (!read_at(msg.payload, 0, pr) || msg.payload.size() != sizeof pr) return false;
            std::vector<std::uint8_t> value;
            Status st = property_value(pr.object, pr.selector, value);
            std::vector<std::uint8_t> body;
            if (type == GetPropertySize) {
                wire::append(body, static_cast<std::uint32_t>(value.size()));
            } else {
                // 4096 - 16 - 8 - 4 leaves 4068 bytes for the value. A longer value, or one above
                // the client's capacity, is cut: a 36-character UID with capacity 20 arrives as 20
                // bytes with the count 20. GetPropertySize reports the uncut length.
                std::size_t room =
                    kMaxMessage - sizeof(Header) - sizeof(ReplyHead) - sizeof(std::uint32_t);
                std::size_t used = std::min<std::size_t>({value.size(), pr.capacity, room});
                wire::append(body, static_cast<std::uint32_t>(used));
                body.insert(body.end(), value.begin(),
                            value.begin() + static_cast<std::ptrdiff_t>(used));
            }
            // On an error the prepared body is discarded, so the client gets the status alone.
            return reply(*session, req, st, st == kOk ? body : std::vector<std::uint8_t>{});
        }
        case wire::GetStreamProperties: {
            std::uint32_t id;
            if (!read_at(msg.payload, 0, id) || msg.payload.size() != sizeof id) return false;
            Stream* s = find_stream(id);
            if (!s) return reply(*session, req, kBadStream);
            auto props = s->source()->stream_properties(s->source()->available_properties());
            // Values the source does not give stay 0, and their flag bit stays clear, which tells
            // them apart from a real 0.
            WireStreamProperties w{};
            w.stream = id;
            if (props.active_format_index)
                w.flags |= HasIndex, w.active_format_index = *props.active_format_index;
            if (props.frame_duration)
                w.flags |= HasDuration, w.frame_duration = to_wire(*props.frame_duration);
            if (props.sink_buffer_queue_size)
                w.flags |= HasQueueSize, w.sink_buffer_queue_size = *props.sink_buffer_queue_size;
            if (props.sink_buffers_required_for_startup)
                w.flags |= HasRequired,
                    w.sink_buffers_required_for_startup = *props.sink_buffers_required_for_startup;
            std::vector<std::uint8_t> body;
            wire::append(body, w);
            return reply(*session, req, kOk, body);
        }
        case wire::SetStreamProperties: {
            WireStreamProperties w{};
            if (!read_at(msg.payload, 0, w) || msg.payload.size() != sizeof w) return false;
            Stream* s = find_stream(w.stream);
            if (!s) return reply(*session, req, kBadStream);
            StreamProperties props;
            // Only the format index and the frame duration can be set; the two sink fields are not
            // read from the request.
            if (w.flags & HasIndex) props.active_format_index = w.active_format_index;
            if (w.flags & HasDuration) props.frame_duration = from_wire(w.frame_duration);
            bool ok = s->source()->set_stream_properties(props);
            return reply(*session, req, ok ? kOk : kIllegalOperation);
        }
        case wire::GetFormats: {
            std::uint32_t id;
            if (!read_at(msg.payload, 0, id) || msg.payload.size() != sizeof id) return false;
            Stream* s = find_stream(id);
            if (!s) return reply(*session, req, kBadStream);
            auto formats = s->source()->formats();
            std::vector<std::uint8_t> body;
            // A format takes 64 bytes on the wire, so 32 of them need 2048 and fit well into one
            // message of 4096. Further formats are left out, and the count says how many follow.
            std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(formats.size(), 32));
            wire::append(body, n);
            for (std::uint32_t i = 0; i < n; ++i) {
                const auto& f = formats[i];
                WireFormat wf{};
                // Without a description the format keeps its place in the list with zeros, so the
                // indexes still match those of the source.
                if (f.description) {
                    wf.pixel_format = f.description->pixel_format;
                    wf.width = f.description->width;
                    wf.height = f.description->height;
                }
                wf.max_frame_duration = to_wire(f.max_frame_duration);
                wf.min_frame_duration = to_wire(f.min_frame_duration);
                wire::append(body, wf);
            }
            return reply(*session, req, kOk, body);
        }
        case wire::CopyBufferQueue: {
            std::uint32_t id;
            if (!read_at(msg.payload, 0, id) || msg.payload.size() != sizeof id) return false;
            Stream* s = find_stream(id);
            if (!s) return reply(*session, req, kBadStream);
            // A stream takes frames when it is a sink or its source gives it a queue size.
            auto props = s->source()->stream_properties({StreamPropertyKey::SinkBufferQueueSize});
            if (s->direction() != StreamDirection::Sink && !props.sink_buffer_queue_size)
                return reply(*session, req, kBadStream);
            std::uint32_t cap =
                std::clamp<std::uint32_t>(props.sink_buffer_queue_size.value_or(2), 1, 64);
            {
                std::lock_guard lock(mutex_);
                // This entry is what lets handle_enqueue take frames for the stream. A missing
                // queue size counts as 2, and the limits of 1 and 64 bound the frames a client can
                // keep in memory.
                session->capacity[id] = cap;
            }
            std::vector<std::uint8_t> body;
            wire::append(body, cap);
            return reply(*session, req, kOk, body);
        }
        case wire::StartStream:
        case wire::StopStream: {
            StreamRequest sr{};
            if (!read_at(msg.payload, 0, sr) || msg.payload.size() != sizeof sr) return false;
            Status st;
            if (type == wire::StartStream) {
                st = start_stream(session, sr.device, sr.stream);
            } else {
                Device* d = find_device(sr.device);
                st = d ? stop_stream(session->id, sr.stream) : kBadObject;
            }
            return reply(*session, req, st);
        }
        default:
            return false;
    }
}

bool ServiceCore::handle_enqueue(const std::shared_ptr<Session>& session, wire::Message& msg) {
    wire::EnqueueMessage m{};
    if (!wire::read_at(msg.payload, 0, m) || msg.payload.size() != sizeof m) return false;
    // A refusal is answered with Dequeued and an error status, not with a reply, and returns true
    // so that the connection stays. Only the first five per session are logged.
    auto refuse = [&](Status st, const char* what) {
        if (session->warnings++ < 5)
            service_log()->warn("Kamera-Dienst: Bild von Client {} verworfen: {}", session->id,
                                what);
        wire::DequeuedMessage d{m.stream, st};
        send_to(*session, wire::Dequeued, 0, &d, sizeof d, -1, true);
        return true;
    };
    if (!find_stream(m.stream)) return refuse(kBadStream, "kein Stream");
    {
        std::lock_guard lock(mutex_);
        if (!session->capacity.count(m.stream))
            return refuse(kIllegalOperation, "Warteschlange nicht geöffnet");
    }
    if (!msg.fd) return refuse(kInvalidArgument, "kein Speicher");
    ImageBufferRef image;
    // Takes over the descriptor; from here on the image owns the shared memory, and a later
    // refusal releases it with the image.
    if (ImageBuffer::wrap(std::move(msg.fd), wire::from_wire(m.layout), image) != kOk)
        return refuse(kInvalidArgument, "Speicher passt nicht zum Bild");
    FormatDescriptionRef format;
    if (format_description_create(image->pixel_format(), image->width(), image->height(), format) !=
        kOk)
        return refuse(kInvalidArgument, "Format");
    SampleBufferRef sample;
    SampleTiming timing{wire::from_wire(m.duration), wire::from_wire(m.presentation),
                        wire::from_wire(m.decode)};
    if (SampleBuffer::create_ready_with_image_buffer(image, format, timing, sample) != kOk)
        return refuse(kInvalidArgument, "Sample-Buffer");
    {
        std::lock_guard lock(mutex_);
        auto& q = session->queued[m.stream];
        // With a capacity of 2 the third waiting frame is refused with kQueueFull and the older
        // ones stay. An accepted frame gets no message now; Dequeued with kOk follows when consume
        // takes it.
        if (q.size() < session->capacity[m.stream]) {
            q.push_back(std::move(sample));
            return true;
        }
    }
    return refuse(kQueueFull, "Warteschlange voll");
}

void ServiceCore::consume(Stream& stream, const ClientRef& client,
                          Stream::ConsumeCompletion completion) {
    if (!completion) return;
    // The task holds the core weakly and names client and stream by id, so a waiting task keeps
    // neither alive. A client that left in the meantime is simply not found; without a client the
    // id is 0, which no session has.
    std::weak_ptr<ServiceCore> weak = weak_from_this();
    ObjectId stream_id = stream.id();
    std::uint64_t client_id = client ? client->id : 0;
    post([weak, stream_id, client_id, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        SampleBufferRef sample;
        std::shared_ptr<Session> session;
        bool more = false;
        {
            std::lock_guard lock(self->mutex_);
            auto it = self->sessions_.find(client_id);
            if (it != self->sessions_.end()) {
                session = it->second;
                auto q = session->queued.find(stream_id);
                if (q != session->queued.end() && !q->second.empty()) {
                    sample = std::move(q->second.front());
                    q->second.pop_front();
                    // Tells the source whether it can ask again right away.
                    more = !q->second.empty();
                }
            }
        }
        // A client that is gone gives kBadObject, an empty queue kNoData, so a source can tell
        // when to give up and when to try later. The completion runs without mutex_ and may call
        // consume again.
        if (!session) {
            completion(nullptr, 0, 0, false, kBadObject);
            return;
        }
        if (!sample) {
            completion(nullptr, 0, 0, false, kNoData);
            return;
        }
        wire::DequeuedMessage d{stream_id, kOk};
        // The client hears that its slot is free before the source works on the frame, so a slow
        // source does not delay the next one.
        self->send_to(*session, wire::Dequeued, 0, &d, sizeof d, -1, true);
        // One counter for all streams in the process, so the numbers rise from 1 but may have gaps
        // within a single stream.
        static std::atomic<std::uint64_t> sequence{0};
        completion(std::move(sample), ++sequence, 0, more, kOk);
    });
}

void ServiceCore::send(Stream& stream, const SampleBufferRef& sample, std::uint32_t discontinuity,
                       std::uint64_t host_time_ns) {
    if (stream.direction() != StreamDirection::Source) return;
    std::vector<std::shared_ptr<Session>> targets;
    std::vector<std::shared_ptr<VideoOutput>> outputs;
    {
        // Receivers are copied under the lock and served after it, so a send does not hold up
        // other threads at mutex_. The shared pointers keep a session usable even if it is dropped
        // meanwhile. Starter 0, an attached output, matches no session and is passed over.
        std::lock_guard lock(mutex_);
        auto it = starters_.find(stream.id());
        if (it != starters_.end()) {
            for (auto id : it->second) {
                auto s = sessions_.find(id);
                if (s != sessions_.end()) targets.push_back(s->second);
            }
        }
        auto o = outputs_.find(stream.id());
        if (o != outputs_.end()) outputs = o->second;
    }
    if (!targets.empty()) {
        const auto& image = sample->image_buffer();
        wire::FrameMessage m{};
        m.stream = stream.id();
        m.discontinuity = discontinuity;
        m.host_time_ns = host_time_ns;
        m.layout = wire::to_wire(image->layout());
        m.duration = wire::to_wire(sample->timing().duration);
        m.presentation = wire::to_wire(sample->timing().presentation);
        m.decode = wire::to_wire(sample->timing().decode);
        // Only the description and the descriptor travel; the pixels stay in the shared memory.
        // may_wait is false, so a client whose socket is full misses this frame and the others
        // still get theirs.
        for (auto& t : targets) send_to(*t, wire::Frame, 0, &m, sizeof m, image->fd(), false);
    }
    // Outputs are written on the sending thread after the clients, so the time a write takes adds
    // to that of the source's call.
    for (auto& o : outputs) o->write(*sample);
}

}  // namespace detail
}  // namespace kestrovane::camera_service
