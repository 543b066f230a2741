// Where frames go: source frames to the sessions that started the stream and to the attached
// outputs, frames enqueued on a sink to the program through the dispatch thread, and the records
// both kinds of traffic share a socket with (answers and dequeue notices).

#include "service_core.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace kestrovane::camera_service::detail {

namespace {

// Starter id of an attached output (sessions count from 1).
constexpr std::uint64_t kOutputStarter = 0;

// Answers and notices that may wait for one client before it counts as not reading: a real
// client waits for each answer, so only one that keeps asking without reading gets near this.
constexpr std::size_t kMaxOutbox = 64;

}  // namespace

void ServiceCore::post(std::function<void()> task) {
    {
        std::lock_guard lock(task_mutex_);
        if (dispatch_stop_.stop_requested()) return;
        tasks_.push_back(std::move(task));
    }
    task_cv_.notify_one();
}

void ServiceCore::dispatch_loop(std::stop_token stop) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(task_mutex_);
            task_cv_.wait(lock, stop, [&] { return !tasks_.empty(); });
            // Work still queued at the stop is dropped with the service (stop() clears it).
            if (stop.stop_requested()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

void ServiceCore::mark_broken(Session& session, const char* reason) {
    const char* none = nullptr;
    session.fault.compare_exchange_strong(none, reason);
    session.broken = true;
    wake();
}

bool ServiceCore::send_to(Session& session, std::uint16_t type, std::uint32_t request,
                          const void* payload, std::size_t size, int fd, bool may_queue) {
    if (session.broken) return false;
    // Held only around sends that cannot block: frames go out under the camera's state lock and
    // must never wait for a client.
    std::unique_lock lock(session.send_mutex);
    if (!may_queue) {
        // A client whose answers wait for room, or whose socket is full, misses this frame.
        if (!session.outbox.empty()) return false;
        int r =
            wire::send_message(session.fd.get(), type, request, payload, size, fd, MSG_DONTWAIT);
        if (r == 0) return true;
        if (r == -EAGAIN) return false;
        lock.unlock();
        mark_broken(session, "Verbindung gestört");
        return false;
    }
    if (session.outbox.empty()) {
        int r =
            wire::send_message(session.fd.get(), type, request, payload, size, fd, MSG_DONTWAIT);
        if (r == 0) return true;
        if (r != -EAGAIN) {
            lock.unlock();
            mark_broken(session, "Verbindung gestört");
            return false;
        }
    }
    if (session.outbox.size() >= kMaxOutbox) {
        session.outbox.clear();
        lock.unlock();
        mark_broken(session, "liest keine Antworten");
        return false;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(payload);
    session.outbox.push_back({type, request, std::vector<std::uint8_t>(bytes, bytes + size)});
    lock.unlock();
    // The I/O thread now also waits for room in this client's socket.
    wake();
    return true;
}

bool ServiceCore::reply(Session& session, std::uint32_t request, Status status,
                        const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> payload;
    wire::append(payload, wire::ReplyHead{status, 0});
    payload.insert(payload.end(), body.begin(), body.end());
    send_to(session, wire::Reply, request, payload.data(), payload.size(), -1, true);
    return true;
}

void ServiceCore::consume(Stream& stream, const ClientRef& client,
                          Stream::ConsumeCompletion completion) {
    if (!completion) return;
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
                    more = !q->second.empty();
                }
            }
        }
        if (!session) {
            completion(nullptr, 0, 0, false, kBadObject);
            return;
        }
        if (!sample) {
            completion(nullptr, 0, 0, false, kNoData);
            return;
        }
        wire::DequeuedMessage d{stream_id, kOk};
        self->send_to(*session, wire::Dequeued, 0, &d, sizeof d, -1, true);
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
    // Viewers get the frame's memory to read only, so none can write into the feed's frames,
    // the cached black frame or the scaling buffers. Without such a descriptor, none get it.
    const auto& image = sample->image_buffer();
    const int read_only = targets.empty() ? -1 : image->read_only_fd();
    if (read_only >= 0) {
        wire::FrameMessage m{};
        m.stream = stream.id();
        m.discontinuity = discontinuity;
        m.host_time_ns = host_time_ns;
        m.layout = wire::to_wire(image->layout());
        m.duration = wire::to_wire(sample->timing().duration);
        m.presentation = wire::to_wire(sample->timing().presentation);
        m.decode = wire::to_wire(sample->timing().decode);
        for (auto& t : targets) send_to(*t, wire::Frame, 0, &m, sizeof m, read_only, false);
    }
    for (auto& o : outputs) o->write(*sample);
}

Status ServiceCore::attach_output(const std::shared_ptr<Stream>& stream,
                                  std::shared_ptr<VideoOutput> output) {
    if (!stream || !output || stream->direction() != StreamDirection::Source ||
        !find_stream(stream->id()))
        return kBadStream;
    bool first;
    {
        std::lock_guard lock(mutex_);
        outputs_[stream->id()].push_back(std::move(output));
        auto& set = starters_[stream->id()];
        first = set.empty();
        set.insert(kOutputStarter);
    }
    if (first) stream->source()->start_stream();
    return kOk;
}

}  // namespace kestrovane::camera_service::detail
