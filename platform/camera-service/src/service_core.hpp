#pragma once

#include <kestrovane/camera_service/extension.hpp>

#include "protocol.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace kestrovane::camera_service::detail {

struct Session {
    std::uint64_t id = 0;
    UniqueFd fd;
    ClientRef client;
    std::mutex send_mutex;
    std::map<ObjectId, std::uint32_t> capacity;              // sink streams whose queue was copied
    std::map<ObjectId, std::deque<SampleBufferRef>> queued;  // frames waiting in those queues
    std::atomic<bool> broken{false};
    int warnings = 0;
};

class ServiceCore : public std::enable_shared_from_this<ServiceCore> {
public:
    ServiceCore(std::shared_ptr<ProviderSource> provider,
                std::vector<std::shared_ptr<Device>> devices);
    ~ServiceCore();

    Status start(const ServiceOptions& options);
    void stop();
    void consume(Stream& stream, const ClientRef& client, Stream::ConsumeCompletion completion);
    void send(Stream& stream, const SampleBufferRef& sample, std::uint32_t discontinuity,
              std::uint64_t host_time_ns);
    Status attach_output(const std::shared_ptr<Stream>& stream,
                         std::shared_ptr<VideoOutput> output);
    const std::filesystem::path& socket_path() const { return socket_path_; }

private:
    void io_loop();
    void dispatch_loop();
    void post(std::function<void()> task);
    void wake();
    void accept_clients();
    // False when the session must be dropped.
    bool handle(const std::shared_ptr<Session>& session, wire::Message& message);
    bool handle_enqueue(const std::shared_ptr<Session>& session, wire::Message& message);
    void drop_session(std::uint64_t id, const char* reason);
    bool reply(Session& session, std::uint32_t request, Status status,
               const std::vector<std::uint8_t>& body = {});
    bool send_to(Session& session, std::uint16_t type, std::uint32_t request, const void* payload,
                 std::size_t size, int fd, bool may_wait);
    Status property_value(ObjectId object, Selector selector, std::vector<std::uint8_t>& out);
    Stream* find_stream(ObjectId id);
    Device* find_device(ObjectId id);
    Status start_stream(const std::shared_ptr<Session>& session, ObjectId device, ObjectId stream);
    Status stop_stream(std::uint64_t starter, ObjectId stream);

    std::shared_ptr<ProviderSource> provider_;
    std::vector<std::shared_ptr<Device>> devices_;
    std::filesystem::path socket_path_;
    UniqueFd listen_fd_;
    UniqueFd wake_fd_;

    std::mutex mutex_;  // sessions_, starters_, outputs_
    std::map<std::uint64_t, std::shared_ptr<Session>> sessions_;
    std::map<ObjectId, std::set<std::uint64_t>> starters_;
    std::map<ObjectId, std::vector<std::shared_ptr<VideoOutput>>> outputs_;
    std::uint64_t next_session_ = 1;
    bool full_warned_ = false;
    static constexpr std::size_t kMaxSessions = 64;

    std::mutex task_mutex_;
    std::condition_variable task_cv_;
    std::deque<std::function<void()>> tasks_;

    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    std::thread io_thread_;
    std::thread dispatch_thread_;
};

}  // namespace kestrovane::camera_service::detail
