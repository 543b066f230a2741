/*
 * Speaks to the camera service over a local packet socket, turning calls into a request and a
 * matching reply while frames and queue notices arrive in between. Incoming messages go through
 * pump(), which hands a reply to the request waiting for it, stores frames for receive_frame() and
 * lowers the per-stream counts that BufferQueue checks before it sends. A connection must come
 * from connect(); once broken_ is set it stays unusable, and a new one is needed. Nothing here
 * takes a lock, so calls on one client and its queues must not overlap.
 */
#include <kestrovane/camera_service/client.hpp>

#include "protocol.hpp"
#include "try_status.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrovane::camera_service {

namespace {
// The service answers in microseconds; one that does not answer within this is hung, and the
// caller (the engine thread) must not wait on it for long.
constexpr auto kReplyTimeout = std::chrono::seconds(1);
}  // namespace

// Returns 0 or a negative errno for system failures, and sets out only on success, so a failed
// attempt leaves the caller's earlier client in place. An empty socket_path selects the default
// path.
Status Client::connect(std::shared_ptr<Client>& out, const std::filesystem::path& socket_path) {
    std::filesystem::path path = socket_path.empty() ? default_socket_path() : socket_path;
    if (path.empty()) return -ENOENT;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminating zero must fit too: with Linux's 108-byte sun_path, a path of 107 bytes
    // passes and one of 108 is refused. The copy below relies on this when it takes size + 1
    // bytes.
    if (path.native().size() >= sizeof addr.sun_path) return -ENAMETOOLONG;
    std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
    // Non-blocking from the start: a hung service whose backlog is full makes connect fail with
    // EAGAIN instead of blocking the caller.
    core::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return -errno;
    int r;
    do {
        r = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (r != 0 && errno == EINTR);
    if (r != 0) return -errno;
    // Only talk to a service of our own user: frames are private.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -errno;
    if (cred.uid != ::geteuid()) return kIllegalOperation;
    std::shared_ptr<Client> c(new Client());
    c->fd_ = std::move(fd);
    out = std::move(c);
    return kOk;
}

Client::~Client() = default;

// Handles incoming messages until something the caller can act on has happened. With a request id
// it returns true only for that reply, still storing frames and counting dequeues on the way; with
// 0 it returns true after one frame or dequeue notice. False means the deadline passed, polling
// failed or the connection is broken, so callers check broken_ to tell these apart.
bool Client::pump(std::chrono::steady_clock::time_point deadline, std::uint32_t wait_for_reply,
                  std::vector<std::uint8_t>* reply) {
    for (;;) {
        if (broken_) return false;
        auto now = std::chrono::steady_clock::now();
        int timeout = 0;
        // A deadline already past leaves the timeout at 0, which still picks up a waiting message.
        // Rounding up matters for the rest: 0.4 ms becomes 1 ms, where rounding down would give 0
        // and end the wait early.
        if (deadline > now)
            timeout = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
        pollfd p{fd_.get(), POLLIN, 0};
        int r = ::poll(&p, 1, timeout);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        wire::Message msg;
        auto res = wire::recv_message(fd_.get(), msg, MSG_DONTWAIT);
        if (res == wire::RecvResult::WouldBlock) continue;
        if (res != wire::RecvResult::Ok) {
            // A failed receive is final: later calls to pump() and request() stop at this flag
            // before they touch the socket.
            broken_ = true;
            return false;
        }
        switch (msg.header.type) {
            case wire::Reply:
                if (wait_for_reply && msg.header.request == wait_for_reply) {
                    if (reply) *reply = std::move(msg.payload);
                    return true;
                }
                break;  // a reply nobody waits for any more
            case wire::Dequeued: {
                wire::DequeuedMessage d{};
                if (wire::read_at(msg.payload, 0, d)) {
                    auto& n = in_queue_[d.stream];
                    // The guard keeps the unsigned count from wrapping to a huge value, which
                    // would make the queue look full for good.
                    if (n > 0) --n;
                }
                if (!wait_for_reply) return true;
                break;
            }
            case wire::Frame: {
                wire::FrameMessage f{};
                // A frame that is malformed, lacks its descriptor or cannot be wrapped is dropped
                // alone; the connection goes on.
                if (!wire::read_at(msg.payload, 0, f) || !msg.fd) break;
                SourceFrame frame;
                if (ImageBuffer::wrap(std::move(msg.fd), wire::from_wire(f.layout), frame.image) !=
                    kOk)
                    break;
                frame.stream = f.stream;
                frame.host_time_ns = f.host_time_ns;
                frame.discontinuity = f.discontinuity;
                frame.timing = {wire::from_wire(f.duration), wire::from_wire(f.presentation),
                                wire::from_wire(f.decode)};
                // Beyond kFrameBacklog the oldest frames go first, so a slow reader gets the
                // newest ones and memory stays bounded.
                frames_.push_back(std::move(frame));
                while (frames_.size() > kFrameBacklog) frames_.pop_front();
                if (!wait_for_reply) return true;
                break;
            }
            default:
                break;
        }
    }
}

// Takes in what has already arrived without waiting, since the deadline is the current moment.
void Client::drain() {
    while (pump(std::chrono::steady_clock::now(), 0, nullptr)) {}
}

// Sends one message and waits for its answer under a single deadline: if sending takes 300 ms, 700
// ms remain for the reply. On return, reply holds the body without its head, and the result is the
// status the service put in that head.
Status Client::request(std::uint16_t type, const void* payload, std::size_t size,
                       std::vector<std::uint8_t>& reply) {
    if (broken_) return -EPIPE;
    std::uint32_t id = next_request_++;
    // Skips 0 when the counter wraps, because pump() reads 0 as "no reply awaited".
    if (next_request_ == 0) next_request_ = 1;
    auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
    for (;;) {
        int r = wire::send_message(fd_.get(), type, id, payload, size, -1, MSG_DONTWAIT);
        if (r == 0) break;
        if (r != -EAGAIN) {
            broken_ = true;
            return r;
        }
        // The service has not read our earlier messages yet; take what it sent meanwhile.
        if (!pump(std::min(deadline,
                           std::chrono::steady_clock::now() + std::chrono::milliseconds(10)),
                  0, nullptr) &&
            std::chrono::steady_clock::now() >= deadline)
            return -ETIMEDOUT;
    }
    std::vector<std::uint8_t> raw;
    if (!pump(deadline, id, &raw)) {
        if (broken_) return -EPIPE;
        // A late answer would be taken for the answer to a later request: give up the connection.
        broken_ = true;
        return -ETIMEDOUT;
    }
    wire::ReplyHead head{};
    if (!wire::read_at(raw, 0, head)) return kUnspecified;
    reply.assign(raw.begin() + sizeof head, raw.end());
    return head.status;
}

Status Client::get_property_data_size(ObjectId object, Selector selector, std::uint32_t& size) {
    wire::PropertyRequest pr{object, selector, 0, 0};
    std::vector<std::uint8_t> body;
    KV_TRY_STATUS(request(wire::GetPropertySize, &pr, sizeof pr, body));
    if (!wire::read_at(body, 0, size)) return kUnspecified;
    return kOk;
}

// The reply is a byte count followed by the data. The count is checked against both the caller's
// capacity and the bytes received before copying: with 12 bytes received, 8 is accepted and 9
// refused. used stays 0 on failure.
Status Client::get_property_data(ObjectId object, Selector selector, void* data,
                                 std::uint32_t capacity, std::uint32_t& used) {
    used = 0;
    wire::PropertyRequest pr{object, selector, capacity, 0};
    std::vector<std::uint8_t> body;
    KV_TRY_STATUS(request(wire::GetProperty, &pr, sizeof pr, body));
    std::uint32_t n = 0;
    if (!wire::read_at(body, 0, n) || n > capacity || body.size() - sizeof n < n)
        return kUnspecified;
    if (n) std::memcpy(data, body.data() + sizeof n, n);
    used = n;
    return kOk;
}

Status Client::get_stream_properties(ObjectId stream, StreamProperties& out) {
    std::vector<std::uint8_t> body;
    KV_TRY_STATUS(request(wire::GetStreamProperties, &stream, sizeof stream, body));
    wire::WireStreamProperties w{};
    if (!wire::read_at(body, 0, w)) return kUnspecified;
    // Clears old values first, so a property whose flag is missing ends up unset.
    out = {};
    if (w.flags & wire::HasIndex) out.active_format_index = w.active_format_index;
    if (w.flags & wire::HasDuration) out.frame_duration = wire::from_wire(w.frame_duration);
    if (w.flags & wire::HasQueueSize) out.sink_buffer_queue_size = w.sink_buffer_queue_size;
    if (w.flags & wire::HasRequired)
        out.sink_buffers_required_for_startup = w.sink_buffers_required_for_startup;
    return kOk;
}

// Sends only the active format and frame duration, and only where set; the two queue values in p
// are ignored.
Status Client::set_stream_properties(ObjectId stream, const StreamProperties& p) {
    wire::WireStreamProperties w{};
    w.stream = stream;
    if (p.active_format_index)
        w.flags |= wire::HasIndex, w.active_format_index = *p.active_format_index;
    if (p.frame_duration)
        w.flags |= wire::HasDuration, w.frame_duration = wire::to_wire(*p.frame_duration);
    std::vector<std::uint8_t> body;
    return request(wire::SetStreamProperties, &w, sizeof w, body);
}

Status Client::get_formats(ObjectId stream, std::vector<StreamFormat>& out) {
    std::vector<std::uint8_t> body;
    KV_TRY_STATUS(request(wire::GetFormats, &stream, sizeof stream, body));
    std::uint32_t n = 0;
    if (!wire::read_at(body, 0, n)) return kUnspecified;
    out.clear();
    for (std::uint32_t i = 0; i < n; ++i) {
        wire::WireFormat wf{};
        // Entries follow the count back to back. A count larger than the body holds ends here with
        // an error, leaving the formats read so far in out.
        if (!wire::read_at(body, sizeof n + i * sizeof wf, wf)) return kUnspecified;
        StreamFormat f;
        f.description = std::make_shared<const FormatDescription>(
            FormatDescription{wf.pixel_format, wf.width, wf.height});
        f.max_frame_duration = wire::from_wire(wf.max_frame_duration);
        f.min_frame_duration = wire::from_wire(wf.min_frame_duration);
        out.push_back(std::move(f));
    }
    return kOk;
}

Status Client::copy_buffer_queue(ObjectId stream, std::shared_ptr<BufferQueue>& out) {
    std::vector<std::uint8_t> body;
    KV_TRY_STATUS(request(wire::CopyBufferQueue, &stream, sizeof stream, body));
    std::uint32_t cap = 0;
    if (!wire::read_at(body, 0, cap) || cap == 0) return kUnspecified;
    // Needs the client to be owned by a shared_ptr, as connect() arranges. A capacity of 0 is
    // refused above because enqueue() would then always report a full queue.
    out.reset(new BufferQueue(shared_from_this(), stream, cap));
    return kOk;
}

Status Client::start_stream(ObjectId device, ObjectId stream) {
    wire::StreamRequest sr{device, stream};
    std::vector<std::uint8_t> body;
    return request(wire::StartStream, &sr, sizeof sr, body);
}

Status Client::stop_stream(ObjectId device, ObjectId stream) {
    wire::StreamRequest sr{device, stream};
    std::vector<std::uint8_t> body;
    return request(wire::StopStream, &sr, sizeof sr, body);
}

std::optional<SourceFrame> Client::receive_frame(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // pump() also returns true for a dequeue notice, so the loop checks for a frame again and
    // keeps the same deadline. Frames already stored are returned without reading the socket.
    while (frames_.empty()) {
        if (!pump(deadline, 0, nullptr)) break;
    }
    if (frames_.empty()) return std::nullopt;
    SourceFrame f = std::move(frames_.front());
    frames_.pop_front();
    return f;
}

// Reads pending dequeue notices first, so the count reflects what the service has reported. It is
// kept per stream in the client, so two queues for one stream share it.
std::uint32_t BufferQueue::count() {
    client_->drain();
    return client_->in_queue_[stream_];
}

// Sends the sample with its image descriptor and expects no reply. With capacity 2 and two samples
// outstanding, one waiting dequeue notice lowers the count to 1, and the sample goes out; without
// it the result is kQueueFull.
Status BufferQueue::enqueue(const SampleBufferRef& sample) {
    if (!sample || !sample->image_buffer()) return kInvalidArgument;
    if (count() >= capacity_) return kQueueFull;
    const auto& image = sample->image_buffer();
    wire::EnqueueMessage m{};
    m.stream = stream_;
    m.layout = wire::to_wire(image->layout());
    m.duration = wire::to_wire(sample->timing().duration);
    m.presentation = wire::to_wire(sample->timing().presentation);
    m.decode = wire::to_wire(sample->timing().decode);
    // Checked after count(), whose reading may be what discovers the broken connection.
    if (client_->broken_) return -EPIPE;
    int r = wire::send_message(client_->fd_.get(), wire::Enqueue, 0, &m, sizeof m, image->fd(),
                               MSG_DONTWAIT);
    if (r != 0) {
        // A full socket is temporary: the connection stays usable, the count is unchanged and the
        // caller may try again.
        if (r != -EAGAIN) client_->broken_ = true;
        return r;
    }
    ++client_->in_queue_[stream_];
    return kOk;
}

}  // namespace kestrovane::camera_service
