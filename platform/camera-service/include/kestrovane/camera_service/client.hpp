#pragma once
// The client side of the camera service: what a program that uses a camera device calls.
// A Client is one connection; it is not thread-safe (use it from one thread at a time).

#include <kestrovane/camera_service/extension.hpp>
#include <kestrovane/camera_service/image_buffer.hpp>
#include <kestrovane/camera_service/types.hpp>
#include <kestrovane/core/unique_fd.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrovane::camera_service {

// A frame received on a source stream.
struct SourceFrame {
    ObjectId stream = 0;
    ImageBufferRef image;
    SampleTiming timing;
    std::uint64_t host_time_ns = 0;
    std::uint32_t discontinuity = 0;
};

class BufferQueue;

class Client : public std::enable_shared_from_this<Client> {
public:
    // Connects to the service; negative errno when it is not there, kIllegalOperation when the
    // socket is served by another user.
    static Status connect(std::shared_ptr<Client>& out,
                          const std::filesystem::path& socket_path = {});
    ~Client();

    // False once the connection broke (the service went away or sent garbage).
    bool connected() const { return !broken_; }

    Status get_property_data_size(ObjectId object, Selector selector, std::uint32_t& size);
    // Copies at most `capacity` bytes of the value; `used` tells how many.
    Status get_property_data(ObjectId object, Selector selector, void* data, std::uint32_t capacity,
                             std::uint32_t& used);
    Status get_stream_properties(ObjectId stream, StreamProperties& out);
    Status set_stream_properties(ObjectId stream, const StreamProperties& properties);
    Status get_formats(ObjectId stream, std::vector<StreamFormat>& out);
    // The sink stream's buffer queue, with the capacity the stream gives.
    Status copy_buffer_queue(ObjectId stream, std::shared_ptr<BufferQueue>& out);
    Status start_stream(ObjectId device, ObjectId stream);
    Status stop_stream(ObjectId device, ObjectId stream);

    // Next frame of a source stream this client started; none when none came within `timeout`.
    std::optional<SourceFrame> receive_frame(std::chrono::milliseconds timeout);
    // Frames received and not yet taken are kept up to this many (the oldest go first).
    static constexpr std::size_t kFrameBacklog = 16;

private:
    friend class BufferQueue;
    Client() = default;
    Status request(std::uint16_t type, const void* payload, std::size_t size,
                   std::vector<std::uint8_t>& reply);
    // Handles one message from the service; waits at most until `deadline`. False on timeout or
    // a broken connection.
    bool pump(std::chrono::steady_clock::time_point deadline, std::uint32_t wait_for_reply,
              std::vector<std::uint8_t>* reply);
    void drain();

    core::UniqueFd fd_;
    bool broken_ = false;
    std::uint32_t next_request_ = 1;
    std::map<ObjectId, std::uint32_t> in_queue_;
    std::deque<SourceFrame> frames_;
};

// The queue into a sink stream. Frames stay counted until the service has taken them out.
class BufferQueue {
public:
    std::uint32_t capacity() const { return capacity_; }
    std::uint32_t count();
    // Hands the frame to the service (its memory travels as a descriptor, not copied).
    // kQueueFull when count() has reached the capacity; negative errno when sending fails.
    Status enqueue(const SampleBufferRef& sample);
    ObjectId stream() const { return stream_; }

private:
    friend class Client;
    BufferQueue(std::shared_ptr<Client> client, ObjectId stream, std::uint32_t capacity)
        : client_(std::move(client)), stream_(stream), capacity_(capacity) {}
    std::shared_ptr<Client> client_;
    ObjectId stream_;
    std::uint32_t capacity_;
};

}  // namespace kestrovane::camera_service
