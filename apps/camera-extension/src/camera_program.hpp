#pragma once
// The virtual camera program: one device with a source stream (what other programs open) and a
// sink stream (what the desktop program feeds). Frames go from the sink to the source, resized
// when their size is not the active format's; a black picture fills in while none arrive.

#include <kestrovane/camera_service/extension.hpp>
#include <kestrovane/camera_service/image_buffer.hpp>
#include <kestrovane/camera_service/pixel_transfer.hpp>
#include <kestrovane/camera_service/types.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kestrovane::camera {

namespace cs = camera_service;

inline constexpr const char* kDeviceName = "Kestrovane Camera";
inline constexpr const char* kDeviceId = "3F7A9C21-6D4E-4B8A-A5C3-1E2F6B7D9A41";
inline constexpr const char* kSourceStreamId = "3F7A9C21-6D4E-4B8A-A5C3-1E2F6B7D9A01";
inline constexpr const char* kSinkStreamId = "3F7A9C21-6D4E-4B8A-A5C3-1E2F6B7D9A02";
inline constexpr const char* kManufacturer = "Kestrovane";
inline constexpr const char* kProviderName = "Kestrovane";
inline constexpr const char* kModel = "Kestrovane Virtual Camera";
inline constexpr std::uint32_t kTransportVirtual = 0x76697274;  // 'virt'

// Set (to any value) in the environment, the program serves its socket only and never opens a
// v4l2 loopback device. The test harness always sets it.
inline constexpr const char* kNoDeviceVariable = "KESTROVANE_CAMERA_NO_DEVICE";

struct FormatSize {
    std::int32_t width;
    std::int32_t height;
};
inline constexpr std::array<FormatSize, 4> kFormats{
    {{1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}}};

inline constexpr std::uint32_t kSinkQueueSize = 2;
inline constexpr std::uint32_t kSinkBuffersForStartup = 1;

using UptimeClock = std::chrono::steady_clock;

// Pauses of the forwarding loops: the black-frame tick, how long the sink may stay silent before
// black frames fill in, and how long an idle sink waits before it is asked again.
inline constexpr std::chrono::milliseconds kBlackFrameInterval{33};
inline constexpr std::chrono::milliseconds kSinkSilence{400};
inline constexpr std::chrono::milliseconds kIdleSinkPause{2};

// Every field is guarded by the one state mutex: reach it only through a StateLock. The stream
// sources (on the service's I/O thread), sink completions (on its dispatch thread) and the
// black-frame thread all take it; it is held across whole forwarding and black-frame passes, so
// frames are sent on the source with it held (the service's own locks come after it).
struct ExtensionState {
    std::array<cs::FormatDescriptionRef, 4> formats;
    std::array<std::unique_ptr<cs::ImageBufferPool>, 4> pools;
    std::array<cs::ImageBufferRef, 4> black_frames;
    std::optional<UptimeClock::time_point> last_sink_frame;
    std::shared_ptr<cs::Stream> source_stream;
    std::shared_ptr<cs::Stream> sink_stream;
    cs::ClientRef sink_client;
    std::uint32_t active_format = 1;
    cs::Time frame_duration = cs::Time::make(1, 30);
    std::unique_ptr<cs::PixelTransferSession> transfer_session;
    bool streaming = false;
    bool sink_running = false;
};

// The process-wide state behind its one mutex, built at the first lock.
class StateLock {
public:
    StateLock();
    ExtensionState& operator*() { return *state_; }
    ExtensionState* operator->() { return state_; }

private:
    std::unique_lock<std::mutex> lock_;
    ExtensionState* state_;
};

[[noreturn]] void fatal(const std::string& message);

// Runs the program: publishes the device and serves until the process is ended.
[[noreturn]] void extension_main();

}  // namespace kestrovane::camera
