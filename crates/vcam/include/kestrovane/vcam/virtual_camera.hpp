#pragma once
// The connection to the camera program's sink stream: find the device, open the sink's buffer
// queue, start the stream and enqueue every output frame. Used on the engine thread only.

#include <kestrovane/camera_service/client.hpp>
#include <kestrovane/core/error.hpp>
#include <kestrovane/media/pixel_buffer.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrovane::vcam {

// The device the camera program publishes: its UID (held in lower case, compared without regard
// to ASCII case) and, as a fallback, its exact name.
inline constexpr const char* kDeviceUid = "3f7a9c21-6d4e-4b8a-a5c3-1e2f6b7d9a41";
inline constexpr const char* kDeviceName = "Kestrovane Camera";

// One text property of a camera-service object; none on any error or an empty value.
std::optional<std::string> cmio_string_property(std::uint32_t object, std::uint32_t selector);
// One property holding a list of ids; empty on any error.
std::vector<std::uint32_t> cmio_id_list_property(std::uint32_t object, std::uint32_t selector);

// The virtual camera's device id, or none when it is not present (the camera program not running
// or not installed).
std::optional<std::uint32_t> find_camera_device();

class VirtualCamera {
public:
    // Errors: "Kestrovane Camera ist nicht installiert", "Sink-Stream fehlt",
    // "Sink-Queue nicht verfügbar (" status ")", "Sink-Stream startet nicht (" status ")".
    static core::Result<VirtualCamera> connect();

    // Enqueues one '420f' frame; succeeds without sending when the queue is full. Errors:
    // "Formatbeschreibung (" status ")", "Sample-Buffer (" status ")", "Enqueue (" status ")".
    core::Result<void> send(const media::PixelBuffer& frame);

    VirtualCamera(VirtualCamera&&) noexcept = default;
    VirtualCamera& operator=(VirtualCamera&&) noexcept;
    VirtualCamera(const VirtualCamera&) = delete;
    VirtualCamera& operator=(const VirtualCamera&) = delete;
    // Stops the sink stream (by closing the connection; nothing to wait for or fail) and lets go
    // of the queue and the format.
    ~VirtualCamera();

    std::uint32_t device() const { return device_; }
    std::uint32_t stream() const { return stream_; }
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }

private:
    VirtualCamera() = default;
    void stop();

    std::shared_ptr<camera_service::Client> client_;
    std::shared_ptr<camera_service::BufferQueue> queue_;
    camera_service::FormatDescriptionRef format_;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::uint32_t device_ = 0;
    std::uint32_t stream_ = 0;
    // Frames handed over recently stay retained, so the engine's pool does not reuse their memory
    // while the camera program may still forward them.
    std::deque<media::PixelBuffer> in_flight_;
};

}  // namespace kestrovane::vcam
