#pragma once
// The running service behind a Provider: the listening socket, one session per connected client,
// and its two threads.
//
//   "kestrovane-camera-io"     polls the listening socket, the wake eventfd and every session,
//                              answers requests, sends what waits in a session's outbox once
//                              its socket has room, and drops sessions that broke, overflowed
//                              or never said anything (io_loop.cpp, message_handlers.cpp).
//                              Woken through the eventfd. It never waits for one client.
//   "kestrovane-camera-queue"  runs posted tasks in order: the completions of sink consume
//                              requests (frame_delivery.cpp). Woken through task_cv_.
//   any thread of the program  sends source frames to the sessions that started the stream and
//                              to the attached outputs (frame_delivery.cpp).
//
// Both threads stop through their stop token and are joined by stop(); their bodies wait only
// for bounded times (a poll of at most a second), so a plain join suffices.
//
// Locks: mutex_ guards who is connected and what they started or queued; Session::send_mutex
// guards one session's outbox and serialises the records sent on its socket; task_mutex_ guards
// the task queue. No two of them are ever held together, and none is held while the service
// calls into a source of the program, so the program's own locks always come first (a frame is
// sent under the camera's state lock). Nothing sent under send_mutex ever waits: sends are
// non-blocking, and what finds no room waits in the outbox for the I/O thread.

#include <kestrovane/camera_service/extension.hpp>
#include <kestrovane/core/thread.hpp>
#include <kestrovane/core/unique_fd.hpp>

#include "protocol.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>

namespace kestrovane::camera_service::detail {

// A record that found no room in a client's socket, waiting for the I/O thread to send it.
// Only answers and notices wait; they carry no descriptor.
struct Outgoing {
    std::uint16_t type = 0;
    std::uint32_t request = 0;
    std::vector<std::uint8_t> payload;
};

// One connected client.
struct Session {
    // Set by the I/O thread before the session is published in sessions_, then only read.
    std::uint64_t id = 0;
    core::UniqueFd fd;
    ClientRef client;

    // Guarded by ServiceCore::mutex_ (not by send_mutex): the sink streams whose buffer queue this
    // client copied, with their capacity, and the frames it enqueued that wait to be consumed.
    std::map<ObjectId, std::uint32_t> capacity;
    std::map<ObjectId, std::deque<SampleBufferRef>> queued;

    // Held for each record sent on fd, so records from several threads go out whole and in order.
    std::mutex send_mutex;
    // Guarded by send_mutex: answers and notices waiting for room in the socket, oldest first.
    // Frames skip the client while any wait, so they never take the room an answer waits for.
    std::deque<Outgoing> outbox;

    // Set by whichever thread found the socket failing or the outbox overflowing, with the
    // reason first; the I/O thread then drops the session.
    std::atomic<const char*> fault{nullptr};
    std::atomic<bool> broken{false};

    // I/O thread only: how many refused frames were logged for this client, when it was taken
    // in and whether it has sent anything since.
    int warnings = 0;
    std::chrono::steady_clock::time_point accepted;
    bool spoke = false;
};

class ServiceCore : public std::enable_shared_from_this<ServiceCore> {
public:
    ServiceCore(std::shared_ptr<ProviderSource> provider,
                std::vector<std::shared_ptr<Device>> devices);
    ~ServiceCore();

    // start and stop are called by the Provider's owner, one at a time.
    Status start(const ServiceOptions& options);
    void stop();
    void consume(Stream& stream, const ClientRef& client, Stream::ConsumeCompletion completion);
    void send(Stream& stream, const SampleBufferRef& sample, std::uint32_t discontinuity,
              std::uint64_t host_time_ns);
    Status attach_output(const std::shared_ptr<Stream>& stream,
                         std::shared_ptr<VideoOutput> output);
    const std::filesystem::path& socket_path() const { return socket_path_; }

private:
    // io_loop.cpp
    void io_loop(std::stop_token stop);
    void wake();
    void accept_clients();
    void read_requests(const std::shared_ptr<Session>& session, short revents);
    // Sends what waits in the session's outbox while its socket takes it.
    void flush(Session& session);
    // Makes room for a newcomer when every place is taken: the session that has waited longest
    // without saying anything goes. False when every session has spoken. Lock held.
    bool evict_quiet_locked();
    void drop_session(std::uint64_t id, const char* reason);

    // message_handlers.cpp. False when the session must be dropped.
    bool handle(const std::shared_ptr<Session>& session, wire::Message& message);
    bool handle_enqueue(const std::shared_ptr<Session>& session, wire::Message& message);
    Status property_value(ObjectId object, Selector selector, std::vector<std::uint8_t>& out);
    Stream* find_stream(ObjectId id);
    Device* find_device(ObjectId id);
    Status start_stream(const std::shared_ptr<Session>& session, ObjectId device, ObjectId stream);
    Status stop_stream(std::uint64_t starter, ObjectId stream);

    // frame_delivery.cpp
    void dispatch_loop(std::stop_token stop);
    void post(std::function<void()> task);
    bool reply(Session& session, std::uint32_t request, Status status,
               const std::vector<std::uint8_t>& body = {});
    // An answer (may_queue) that finds no room in the client's socket waits in its outbox, and the
    // client is dropped when that overflows; a frame that finds no room, or answers still waiting,
    // is missed by that client. Neither ever waits.
    bool send_to(Session& session, std::uint16_t type, std::uint32_t request, const void* payload,
                 std::size_t size, int fd, bool may_queue);
    void mark_broken(Session& session, const char* reason);

    // Set before the threads start, then only read.
    std::shared_ptr<ProviderSource> provider_;
    std::vector<std::shared_ptr<Device>> devices_;
    std::filesystem::path socket_path_;
    core::UniqueFd listen_fd_;
    // Written by any thread (wake), read by the I/O thread.
    core::UniqueFd wake_fd_;
    // The dispatch thread's token, so that post() takes no work once it stops.
    std::stop_token dispatch_stop_;

    // Guarded by mutex_: the sessions, who started which stream (kOutputStarter for an attached
    // output), where source frames go besides the sessions, and the accept bookkeeping. Also
    // guards Session::capacity and Session::queued of every session.
    std::mutex mutex_;
    std::map<std::uint64_t, std::shared_ptr<Session>> sessions_;
    std::map<ObjectId, std::set<std::uint64_t>> starters_;
    std::map<ObjectId, std::vector<std::shared_ptr<VideoOutput>>> outputs_;
    std::uint64_t next_session_ = 1;
    bool full_warned_ = false;
    bool evict_warned_ = false;
    // Places for clients. The feeding session (the one that started the sink) takes none of
    // them, so a crowd of viewers or idle connections never locks the feed out.
    static constexpr std::size_t kMaxSessions = 64;

    // Guarded by task_mutex_: the dispatch thread's work, oldest first.
    std::mutex task_mutex_;
    std::condition_variable_any task_cv_;
    std::deque<std::function<void()>> tasks_;

    // Owned by the caller of start and stop.
    core::NamedThread io_thread_;
    core::NamedThread dispatch_thread_;
};

}  // namespace kestrovane::camera_service::detail
