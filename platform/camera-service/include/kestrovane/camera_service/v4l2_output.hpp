#pragma once
// The source stream's way to other programs on Linux: a v4l2 loopback device whose card label is
// "Kestrovane Camera". Browsers, OBS and meeting programs open that device like a webcam.

#include <kestrovane/camera_service/extension.hpp>
#include <kestrovane/camera_service/image_buffer.hpp>
#include <kestrovane/core/unique_fd.hpp>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrovane::camera_service {

inline constexpr const char* kLoopbackLabel = "Kestrovane Camera";

// The device node of the first video4linux device whose name reads "Kestrovane Camera"
// (`<sysfs_root>/class/video4linux/<node>/name`), as `<dev_root>/<node>`; none when there is none.
std::optional<std::filesystem::path> find_loopback_device(
    const std::filesystem::path& sysfs_root = "/sys",
    const std::filesystem::path& dev_root = "/dev");

// What the device takes: NV12 as we have it, or a conversion when the driver wants another format.
enum class OutputFormat { NV12, YUYV, I420 };

// The conversion for a pixel format the driver settled on (a V4L2 fourcc); none when it is one we
// cannot produce.
std::optional<OutputFormat> output_format_for(std::uint32_t v4l2_pixelformat);
std::size_t output_frame_size(OutputFormat format, std::int32_t width, std::int32_t height);
// Writes the frame tightly packed in `format` into `dst` (output_frame_size bytes). False when the
// frame's memory cannot be read.
bool convert_frame(const ImageBuffer& frame, OutputFormat format, std::uint8_t* dst);

class V4l2Output : public VideoOutput {
public:
    // Opens the device for writing; it is configured with the first frame's size.
    static Status open(const std::filesystem::path& node, std::shared_ptr<V4l2Output>& out);
    void write(const SampleBuffer& sample) override;

private:
    V4l2Output() = default;
    bool configure(std::int32_t width, std::int32_t height);

    // Set by open, then only read.
    core::UniqueFd fd_;
    std::filesystem::path node_;

    // Guarded by mutex_: the format the device was configured with, whether it failed, and the
    // frame being written. Frames come from whichever thread sends on the source stream.
    std::mutex mutex_;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    OutputFormat format_ = OutputFormat::NV12;
    bool failed_ = false;
    std::vector<std::uint8_t> scratch_;
};

}  // namespace kestrovane::camera_service
