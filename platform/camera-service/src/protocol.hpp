#pragma once
// Wire format between clients and the service: one message per SOCK_SEQPACKET record, a fixed
// header and a fixed-layout payload; frames travel as a memfd descriptor (SCM_RIGHTS).

#include <kestrovane/camera_service/image_buffer.hpp>
#include <kestrovane/camera_service/types.hpp>
#include <kestrovane/core/unique_fd.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace kestrovane::camera_service::wire {

inline constexpr std::uint32_t kMagic = fourcc("KVC1");
inline constexpr std::size_t kMaxMessage = 4096;

enum Type : std::uint16_t {
    GetPropertySize = 1,
    GetProperty = 2,
    GetStreamProperties = 3,
    SetStreamProperties = 4,
    GetFormats = 5,
    CopyBufferQueue = 6,
    StartStream = 7,
    StopStream = 8,
    Enqueue = 9,
    Reply = 100,
    Dequeued = 101,
    Frame = 102,
};

struct Header {
    std::uint32_t magic;
    std::uint16_t type;
    std::uint16_t reserved;
    std::uint32_t request;
    std::uint32_t size;  // payload bytes after the header
};
static_assert(sizeof(Header) == 16);

struct WireTime {
    std::int64_t value;
    std::int32_t timescale;
    std::uint32_t flags;
    std::int64_t epoch;
};
static_assert(sizeof(WireTime) == 24);

inline WireTime to_wire(const Time& t) { return {t.value, t.timescale, t.flags, t.epoch}; }
inline Time from_wire(const WireTime& t) { return Time{t.value, t.timescale, t.flags, t.epoch}; }

struct WireLayout {
    std::uint32_t pixel_format;
    std::int32_t width;
    std::int32_t height;
    std::uint32_t reserved;
    std::uint64_t size;
    std::uint64_t offset[2];
    std::uint32_t bytes_per_row[2];
    std::uint32_t rows[2];
};
static_assert(sizeof(WireLayout) == 56);

WireLayout to_wire(const ImageLayout& l);
ImageLayout from_wire(const WireLayout& l);

struct PropertyRequest {
    std::uint32_t object;
    std::uint32_t selector;
    std::uint32_t capacity;
    std::uint32_t reserved;
};

struct StreamRequest {
    std::uint32_t device;
    std::uint32_t stream;
};

enum StreamPropertyFlags : std::uint32_t {
    HasIndex = 1,
    HasDuration = 2,
    HasQueueSize = 4,
    HasRequired = 8,
};

struct WireStreamProperties {
    std::uint32_t stream;
    std::uint32_t flags;
    std::uint32_t active_format_index;
    std::uint32_t sink_buffer_queue_size;
    std::uint32_t sink_buffers_required_for_startup;
    std::uint32_t reserved;
    WireTime frame_duration;
};
static_assert(sizeof(WireStreamProperties) == 48);

struct WireFormat {
    std::uint32_t pixel_format;
    std::int32_t width;
    std::int32_t height;
    std::uint32_t reserved;
    WireTime max_frame_duration;
    WireTime min_frame_duration;
};

struct EnqueueMessage {
    std::uint32_t stream;
    std::uint32_t reserved;
    WireLayout layout;
    WireTime duration;
    WireTime presentation;
    WireTime decode;
};

struct DequeuedMessage {
    std::uint32_t stream;
    std::int32_t status;
};

struct FrameMessage {
    std::uint32_t stream;
    std::uint32_t discontinuity;
    std::uint64_t host_time_ns;
    WireLayout layout;
    WireTime duration;
    WireTime presentation;
    WireTime decode;
};

// Reply payload: a status followed by the answer's own bytes.
struct ReplyHead {
    std::int32_t status;
    std::uint32_t reserved;
};

template <class T>
void append(std::vector<std::uint8_t>& out, const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof(T));
}

template <class T>
bool read_at(const std::vector<std::uint8_t>& in, std::size_t offset, T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (offset > in.size() || in.size() - offset < sizeof(T)) return false;
    std::memcpy(&v, in.data() + offset, sizeof(T));
    return true;
}

// One received message: its header, payload and the descriptor that came with it, if any.
struct Message {
    Header header{};
    std::vector<std::uint8_t> payload;
    core::UniqueFd fd;
};

enum class RecvResult { Ok, WouldBlock, Closed, Malformed };

// Sends header + payload (+ fd). Returns 0 or -errno. `flags` go to sendmsg (MSG_DONTWAIT).
int send_message(int socket, std::uint16_t type, std::uint32_t request, const void* payload,
                 std::size_t size, int fd = -1, int flags = 0);
// Receives one message. A record that is cut short, carries more than one descriptor or a wrong
// header is Malformed (descriptors that came with it are closed).
RecvResult recv_message(int socket, Message& out, int flags = 0);

}  // namespace kestrovane::camera_service::wire
