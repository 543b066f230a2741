#pragma once
// The source stream's way to other programs on Linux: a v4l2 loopback device whose card label is
// "Kestrovane Camera". Browsers, OBS and meeting programs open that device like a webcam.
//
// The device is configured once, at the size the stream's active format had when the service
// started, and keeps that format: frames of another size are scaled to it. A device that fails
// (a write error, the module unloaded) is closed, so the module can be reloaded, and looked for
// and opened again with growing pauses; each change of state is logged once, not every frame.

#include <kestrovane/camera_service/extension.hpp>
#include <kestrovane/camera_service/image_buffer.hpp>
#include <kestrovane/camera_service/loopback_format.hpp>
#include <kestrovane/camera_service/output_frame.hpp>
#include <kestrovane/camera_service/pixel_transfer.hpp>
#include <kestrovane/core/unique_fd.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrovane::camera_service {

inline constexpr const char* kLoopbackLabel = "Kestrovane Camera";

// The device node of the first video4linux device whose name reads "Kestrovane Camera"
// (`<sysfs_root>/class/video4linux/<node>/name`), as `<dev_root>/<node>`; none when there is none.
std::optional<std::filesystem::path> find_loopback_device(
    const std::filesystem::path& sysfs_root = "/sys",
    const std::filesystem::path& dev_root = "/dev");

// The size and frame duration of `stream`'s active format, asked of its source; the defaults of
// OutputSettings where the source has none.
OutputSettings output_settings_for(const Stream& stream);

// Where the output stands; every change is logged once.
enum class OutputState {
    Writing,        // configured, frames go out
    Missing,        // no device labelled "Kestrovane Camera"
    Unusable,       // it cannot be opened, is no output device, or refused the format
    FormatRefused,  // it took a format that is not ours
    WriteFailing,   // a write failed with something other than EAGAIN
};

// A device opened and configured for writing.
struct OpenedDevice {
    core::UniqueFd fd;
    OutputFormat format = OutputFormat::NV12;
};
struct OpenFailure {
    OutputState state = OutputState::Unusable;
    std::string reason;
};

// The calls that need the real driver, kept apart so that the rest runs against stand-ins.
struct LoopbackDriver {
    // Opens the node for writing and gives it the settings' format and frame rate.
    std::function<std::expected<OpenedDevice, OpenFailure>(const std::filesystem::path& node,
                                                           const OutputSettings& settings)>
        open;
    // Sets the frame rate of an open device; 0 or an errno.
    std::function<int(int fd, const Time& frame_duration)> set_frame_duration;
};
// VIDIOC_QUERYCAP, VIDIOC_S_FMT (or, when the device keeps the format of an earlier writer,
// VIDIOC_G_FMT) compared with the request, and VIDIOC_S_PARM.
LoopbackDriver v4l2_loopback_driver();

class V4l2Output : public VideoOutput {
public:
    // Pauses between attempts to get a failed device back: doubling from the first to the longest.
    static constexpr std::chrono::milliseconds kRetryFirst{100};
    static constexpr std::chrono::milliseconds kRetryLongest{5000};

    struct Options {
        OutputSettings settings;
        std::filesystem::path sysfs_root = "/sys";
        std::filesystem::path dev_root = "/dev";
        LoopbackDriver driver = v4l2_loopback_driver();
    };

    // Looks for the device and opens it at once; when that fails it is tried again with the
    // frames that follow.
    explicit V4l2Output(Options options);
    void write(const SampleBuffer& sample) override;

    OutputState state() const;

private:
    using Clock = std::chrono::steady_clock;
    void try_open();
    void enter_failure(OutputState state, const std::string& reason, Clock::time_point now);
    const ImageBuffer* fit_to_size(const ImageBuffer& image);

    // Set by the constructor, then only read.
    const Options options_;

    // Guarded by mutex_: everything below. Frames come from whichever thread sends on the source
    // stream, under the program's own lock, so nothing here waits: a failed device is retried
    // from a later frame once its pause is over.
    mutable std::mutex mutex_;
    core::UniqueFd fd_;
    std::filesystem::path node_;
    OutputFormat format_ = OutputFormat::NV12;
    OutputState state_ = OutputState::Missing;
    bool logged_ = false;  // whether state_ has been logged yet
    Clock::time_point retry_at_{};
    std::chrono::milliseconds retry_pause_{0};
    Time frame_duration_;  // the stream's frame duration, which the device's rate was set from
    std::unique_ptr<PixelTransferSession> resampler_;
    ImageBufferRef resized_;  // a frame of the device's size, for frames of another size
    bool resize_warned_ = false;
    std::vector<std::uint8_t> scratch_;
};

}  // namespace kestrovane::camera_service
