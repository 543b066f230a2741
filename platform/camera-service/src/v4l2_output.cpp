#include <kestrovane/camera_service/v4l2_output.hpp>

#include "log.hpp"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace kestrovane::camera_service {

std::optional<std::filesystem::path> find_loopback_device(const std::filesystem::path& sysfs_root,
                                                          const std::filesystem::path& dev_root) {
    std::error_code ec;
    std::vector<std::string> nodes;
    for (auto it = std::filesystem::directory_iterator(sysfs_root / "class" / "video4linux", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        nodes.push_back(it->path().filename().string());
    }
    // videoN in numeric order, so the choice does not depend on directory order.
    std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const auto& node : nodes) {
        std::ifstream in(sysfs_root / "class" / "video4linux" / node / "name");
        std::string name;
        if (!in || !std::getline(in, name)) continue;
        while (!name.empty() && (name.back() == '\n' || name.back() == ' ' || name.back() == '\r'))
            name.pop_back();
        if (name == kLoopbackLabel) return dev_root / node;
    }
    return std::nullopt;
}

std::optional<OutputFormat> output_format_for(std::uint32_t pf) {
    switch (pf) {
        case V4L2_PIX_FMT_NV12:
            return OutputFormat::NV12;
        case V4L2_PIX_FMT_YUYV:
            return OutputFormat::YUYV;
        case V4L2_PIX_FMT_YUV420:
            return OutputFormat::I420;
        default:
            return std::nullopt;
    }
}

std::size_t output_frame_size(OutputFormat format, std::int32_t width, std::int32_t height) {
    std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    switch (format) {
        case OutputFormat::NV12:
            return w * h + cw * 2 * ch;
        case OutputFormat::I420:
            return w * h + 2 * cw * ch;
        case OutputFormat::YUYV:
            return cw * 4 * h;
    }
    return 0;
}

bool convert_frame(const ImageBuffer& frame, OutputFormat format, std::uint8_t* dst) {
    const std::uint8_t* y = frame.plane(0);
    const std::uint8_t* uv = frame.plane(1);
    if (!y || !uv) return false;
    const std::size_t w = static_cast<std::size_t>(frame.width());
    const std::size_t h = static_cast<std::size_t>(frame.height());
    const std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    const std::size_t ys = frame.bytes_per_row(0), uvs = frame.bytes_per_row(1);
    switch (format) {
        case OutputFormat::NV12:
            for (std::size_t r = 0; r < h; ++r) std::memcpy(dst + r * w, y + r * ys, w);
            dst += w * h;
            for (std::size_t r = 0; r < ch; ++r)
                std::memcpy(dst + r * cw * 2, uv + r * uvs, cw * 2);
            return true;
        case OutputFormat::I420: {
            for (std::size_t r = 0; r < h; ++r) std::memcpy(dst + r * w, y + r * ys, w);
            std::uint8_t* u = dst + w * h;
            std::uint8_t* v = u + cw * ch;
            for (std::size_t r = 0; r < ch; ++r) {
                const std::uint8_t* src = uv + r * uvs;
                for (std::size_t x = 0; x < cw; ++x) {
                    u[r * cw + x] = src[2 * x];
                    v[r * cw + x] = src[2 * x + 1];
                }
            }
            return true;
        }
        case OutputFormat::YUYV:
            // 4:2:0 to 4:2:2: each chroma row serves the two luma rows it covers.
            for (std::size_t r = 0; r < h; ++r) {
                const std::uint8_t* yr = y + r * ys;
                const std::uint8_t* cr = uv + (r / 2) * uvs;
                std::uint8_t* out = dst + r * cw * 4;
                for (std::size_t x = 0; x < cw; ++x) {
                    out[4 * x] = yr[2 * x];
                    out[4 * x + 1] = cr[2 * x];
                    out[4 * x + 2] = (2 * x + 1 < w) ? yr[2 * x + 1] : yr[2 * x];
                    out[4 * x + 3] = cr[2 * x + 1];
                }
            }
            return true;
    }
    return false;
}

Status V4l2Output::open(const std::filesystem::path& node, std::shared_ptr<V4l2Output>& out) {
    core::UniqueFd fd(::open(node.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return -errno;
    v4l2_capability cap{};
    if (::ioctl(fd.get(), VIDIOC_QUERYCAP, &cap) != 0) return -errno;
    std::uint32_t caps =
        (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_OUTPUT)) return kIllegalOperation;
    std::shared_ptr<V4l2Output> o(new V4l2Output());
    o->fd_ = std::move(fd);
    o->node_ = node;
    out = std::move(o);
    return kOk;
}

bool V4l2Output::configure(std::int32_t width, std::int32_t height) {
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    fmt.fmt.pix.width = static_cast<std::uint32_t>(width);
    fmt.fmt.pix.height = static_cast<std::uint32_t>(height);
    fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_NV12;
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    fmt.fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
    fmt.fmt.pix.quantization = V4L2_QUANTIZATION_FULL_RANGE;
    fmt.fmt.pix.bytesperline = static_cast<std::uint32_t>(width);
    fmt.fmt.pix.sizeimage =
        static_cast<std::uint32_t>(output_frame_size(OutputFormat::NV12, width, height));
    if (::ioctl(fd_.get(), VIDIOC_S_FMT, &fmt) != 0) {
        service_log()->warn("v4l2-Format {}x{} abgelehnt: {}", width, height, std::strerror(errno));
        return false;
    }
    auto chosen = output_format_for(fmt.fmt.pix.pixelformat);
    if (!chosen || fmt.fmt.pix.width != static_cast<std::uint32_t>(width) ||
        fmt.fmt.pix.height != static_cast<std::uint32_t>(height)) {
        service_log()->warn("v4l2-Gerät will {} {}x{}; nicht unterstützt",
                            fourcc_text(fmt.fmt.pix.pixelformat), fmt.fmt.pix.width,
                            fmt.fmt.pix.height);
        return false;
    }
    format_ = *chosen;
    width_ = width;
    height_ = height;
    scratch_.assign(output_frame_size(format_, width, height), 0);
    return true;
}

void V4l2Output::write(const SampleBuffer& sample) {
    const auto& image = sample.image_buffer();
    if (!image) return;
    std::lock_guard lock(mutex_);
    if (image->width() != width_ || image->height() != height_) {
        failed_ = !configure(image->width(), image->height());
        if (failed_) {
            width_ = image->width();  // do not retry every frame of the same size
            height_ = image->height();
        }
    }
    if (failed_) return;
    if (!convert_frame(*image, format_, scratch_.data())) return;
    ssize_t n = ::write(fd_.get(), scratch_.data(), scratch_.size());
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
        service_log()->warn("v4l2-Ausgabe {}: {}", node_.string(), std::strerror(errno));
        failed_ = true;
    }
}

}  // namespace kestrovane::camera_service
