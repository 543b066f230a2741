/*
 * Finds V4L2 cameras, checks access to them and streams one through memory-mapped buffers. Listing
 * scans numbered video nodes and describes those that can capture and stream; starting looks up an
 * id in that list, reopens the node, settles a format, queues and starts the buffers, then runs
 * the reading loop on its own thread. The device state is shared by the capture object and that
 * thread and is torn down when the last of them lets go. Stopping must signal the thread before
 * joining it.
 */
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>

#include "capture/linux/camera_stream.hpp"
#include "kestrovane/core/log.hpp"
#include "kestrovane/core/unique_fd.hpp"
#include "kestrovane/media/capture/camera.hpp"

namespace kestrovane::media {

namespace {

constexpr const char* kTarget = "kestrovane_media::mac::capture::camera";
constexpr std::uint32_t kBufferCount = 4;

int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    // A signal can interrupt an ioctl before it has done its work; repeating it on EINTR keeps
    // callers from taking that for a device failure.
    do {
        r = ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}

std::string c_text(const __u8* bytes, std::size_t max) {
    const auto* chars = reinterpret_cast<const char*>(bytes);
    // The driver's fixed-size text fields are read up to the first NUL or the end of the array, so
    // a field without a terminator is not overrun.
    return std::string(chars, strnlen(chars, max));
}

// The /dev/videoN nodes of a folder, by N.
std::vector<std::filesystem::path> video_nodes(const std::filesystem::path& dir) {
    std::vector<std::pair<long, std::filesystem::path>> found;
    std::error_code ec;
    // Errors go to ec instead of being thrown: a missing folder gives an empty list, and a failure
    // midway ends the scan with the nodes found so far.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("video", 0) != 0 || name.size() == 5) continue;
        const std::string digits = name.substr(5);
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // Nine digits at most, so the largest value, 999999999, fits even a 32-bit long and stol
        // cannot throw.
        if (digits.size() > 9) continue;
        found.emplace_back(std::stol(digits), it->path());
    }
    // Sorting by the parsed number puts video2 before video10, which a sort by name would reverse.
    std::sort(found.begin(), found.end());
    std::vector<std::filesystem::path> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

core::UniqueFd open_node(const std::filesystem::path& path) {
    // Non-blocking mode lets dequeuing a buffer fail with EAGAIN when no frame is ready, which the
    // frame source relies on; otherwise the reading thread could hang there and miss a stop
    // request.
    return core::UniqueFd(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
}

std::optional<CameraDevice> describe(int fd, const std::filesystem::path& path) {
    v4l2_capability cap{};
    if (xioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) return std::nullopt;
    // The capabilities field covers the whole physical device, while device_caps covers just this
    // node. Without the distinction, a camera's metadata node would pass as a capture node.
    const std::uint32_t caps =
        (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
    if ((caps & V4L2_CAP_VIDEO_CAPTURE) == 0 || (caps & V4L2_CAP_STREAMING) == 0)
        return std::nullopt;
    CameraDevice device;
    device.path = path;
    device.name = c_text(cap.card, sizeof cap.card);
    const std::string driver = c_text(cap.driver, sizeof cap.driver);
    const std::string bus = c_text(cap.bus_info, sizeof cap.bus_info);
    device.manufacturer = bus.empty() ? driver : driver + " (" + bus + ")";
    // The id is built from bus and card name rather than the node path, so it still matches after
    // the nodes are renumbered. If two nodes yield the same id, start_in takes the first in node
    // order.
    device.unique_id = bus + "/" + device.name;
    return device;
}

// Everything the camera lists: its pixel formats and, for each, its frame sizes.
std::vector<OfferedCameraFormat> offered_formats(int fd) {
    std::vector<OfferedCameraFormat> out;
    v4l2_fmtdesc desc{};
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Enumeration has no count: the index rises until the driver refuses it. A format whose sizes
    // cannot be enumerated is kept with an empty size list, which later yields no candidates.
    for (desc.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
        OfferedCameraFormat format{desc.pixelformat, {}};
        v4l2_frmsizeenum size{};
        size.pixel_format = desc.pixelformat;
        for (size.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                const auto& d = size.discrete;
                // A discrete size is stored as a range whose ends are equal and whose steps are 0,
                // so both kinds go through the same size checks.
                format.sizes.push_back({d.width, d.height, d.width, d.height, 0, 0});
            } else {
                // A range is reported once, as its only entry.
                const auto& r = size.stepwise;
                format.sizes.push_back({r.min_width, r.min_height, r.max_width, r.max_height,
                                        r.step_width, r.step_height});
                break;
            }
        }
        out.push_back(std::move(format));
    }
    return out;
}

// Sets the format on the device, not merely tests it. The driver may adjust the size instead of
// failing, so the result carries the size and line length it really chose, and the caller decides
// whether another size is acceptable.
std::optional<CameraFormat> try_format(int fd, std::uint32_t fourcc, std::uint32_t w,
                                       std::uint32_t h) {
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = w;
    fmt.fmt.pix.height = h;
    fmt.fmt.pix.pixelformat = fourcc;
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
    if (xioctl(fd, VIDIOC_S_FMT, &fmt) != 0) return std::nullopt;
    if (fmt.fmt.pix.pixelformat != fourcc || fmt.fmt.pix.width == 0 || fmt.fmt.pix.height == 0) {
        return std::nullopt;
    }
    return CameraFormat{fourcc, fmt.fmt.pix.width, fmt.fmt.pix.height, fmt.fmt.pix.bytesperline};
}

// The first candidate the camera takes at exactly its size; a camera that lists nothing keeps
// what it is set to when that is readable, else its current size in a readable format.
std::optional<CameraFormat> choose_format(int fd) {
    for (const CameraFormat& c : camera_format_candidates(offered_formats(fd))) {
        // A driver asked for 3840×2160 may answer with 1920×1080; that counts as a refusal, and
        // the next candidate is tried.
        if (auto set = try_format(fd, c.fourcc, c.width, c.height);
            set && set->width == c.width && set->height == c.height)
            return set;
    }
    // Reached when there were no candidates or none was taken exactly. Earlier attempts may have
    // changed the device's setting, so what is read here can be the outcome of the last one.
    v4l2_format current{};
    current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_G_FMT, &current) != 0) return std::nullopt;
    const auto& pix = current.fmt.pix;
    if (camera_format_readable(pix.pixelformat) && pix.width > 0 && pix.height > 0) {
        return CameraFormat{pix.pixelformat, pix.width, pix.height, pix.bytesperline};
    }
    // Unlike the candidate loop, this accepts whatever size the driver settles on, as long as the
    // pixel format is the one requested.
    for (std::uint32_t fourcc : {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_NV12}) {
        if (auto set = try_format(fd, fourcc, pix.width, pix.height)) return set;
    }
    return std::nullopt;
}

}  // namespace

// Members go in reverse: streaming ends, then the buffers are unmapped, then the node closes.
struct CameraCapture::Device {
    core::UniqueFd fd;
    std::string name;
    CameraFormat format;
    std::vector<core::MemoryMapping> buffers;
    // Set only once STREAMON has succeeded, so a device that failed during setup is closed without
    // a STREAMOFF.
    bool streaming = false;

    ~Device() {
        // The destructor body runs before any member is destroyed, so the descriptor is still open
        // for this call.
        if (streaming) {
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            xioctl(fd.get(), VIDIOC_STREAMOFF, &type);
        }
    }
};

namespace {

// Requests, maps and queues the buffers before switching the stream on, because the driver can
// fill only queued buffers. On failure it leaves the partial state in dev, whose destruction
// unmaps and closes it.
bool start_streaming(CameraCapture::Device& dev) {
    v4l2_requestbuffers req{};
    req.count = kBufferCount;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    const int fd = dev.fd.get();
    if (xioctl(fd, VIDIOC_REQBUFS, &req) != 0 || req.count == 0) return false;
    // The driver may grant another number than requested, so the loop follows the count it wrote
    // back. Mappings are appended in index order, which makes a buffer's V4L2 index its position
    // in dev.buffers.
    for (std::uint32_t i = 0; i < req.count; ++i) {
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = i;
        if (xioctl(fd, VIDIOC_QUERYBUF, &buf) != 0) return false;
        core::MemoryMapping mapping(
            mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buf.m.offset),
            buf.length);
        if (!mapping) return false;
        dev.buffers.push_back(std::move(mapping));
        if (xioctl(fd, VIDIOC_QBUF, &buf) != 0) return false;
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_STREAMON, &type) != 0) return false;
    dev.streaming = true;
    return true;
}

// The node's mapped buffers, taken and given back by index.
class V4l2FrameSource final : public CameraFrameSource {
public:
    explicit V4l2FrameSource(CameraCapture::Device& dev) : dev_(dev) {}
    int poll_fd() const override { return dev_.fd.get(); }
    Next next() override {
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        if (xioctl(dev_.fd.get(), VIDIOC_DQBUF, &buf) != 0) {
            // EAGAIN means the poll woke up without a finished frame and is harmless; any other
            // error is reported as the camera being gone and ends the stream.
            return {errno == EAGAIN ? Status::Again : Status::Gone, nullptr, 0, 0};
        }
        if (buf.index >= dev_.buffers.size() || (buf.flags & V4L2_BUF_FLAG_ERROR) != 0) {
            // Handed back at once: the frame is skipped.
            return {Status::Frame, nullptr, 0, buf.index};
        }
        const auto& mapping = dev_.buffers[buf.index];
        // The byte count comes from the driver and is capped at the mapping's size: 700000
        // reported for a 614400-byte mapping becomes 614400, so the converter does not read beyond
        // it.
        return {Status::Frame, static_cast<const std::uint8_t*>(mapping.get()),
                std::min<std::size_t>(buf.bytesused, mapping.size()), buf.index};
    }
    void release(std::uint32_t slot) override {
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = slot;
        xioctl(dev_.fd.get(), VIDIOC_QBUF, &buf);
    }

private:
    CameraCapture::Device& dev_;
};

}  // namespace

std::vector<CameraDevice> camera_devices() { return camera_devices_in("/dev"); }

std::vector<CameraDevice> camera_devices_in(const std::filesystem::path& dev_dir) {
    std::vector<CameraDevice> devices;
    for (const auto& node : video_nodes(dev_dir)) {
        const core::UniqueFd fd = open_node(node);
        if (!fd) continue;
        auto device = describe(fd.get(), node);
        // A device named kOwnCameraName is left out here, and since start_in searches this same
        // list, it cannot be started by id either.
        if (device && device->name != kOwnCameraName) devices.push_back(std::move(*device));
    }
    return devices;
}

CameraAuthorization camera_authorization_status() { return camera_authorization_status_in("/dev"); }

CameraAuthorization camera_authorization_status_in(const std::filesystem::path& dev_dir) {
    // The UI asks on every render: check the permission without opening the device, which would
    // wake a sleeping USB camera each time.
    const auto nodes = video_nodes(dev_dir);
    // No camera nodes counts as authorized, since Denied is meant for nodes that exist but refuse
    // access.
    if (nodes.empty()) return CameraAuthorization::Authorized;
    for (const auto& node : nodes) {
        // AT_EACCESS checks the effective user and group, as opening the node would. One
        // accessible node is enough.
        if (faccessat(AT_FDCWD, node.c_str(), R_OK | W_OK, AT_EACCESS) == 0) {
            return CameraAuthorization::Authorized;
        }
        // Other errors, such as a node that vanished after the scan, say nothing about permission
        // and are not reported as a denial.
        if (errno != EACCES && errno != EPERM) return CameraAuthorization::Authorized;
    }
    return CameraAuthorization::Denied;
}

void request_camera_permission() {
    // The answer is known at once: checking the nodes' access rights neither opens a device nor
    // asks anyone (the UI runs the same check on every render), so no thread is needed for it.
    const bool granted = camera_authorization_status() == CameraAuthorization::Authorized;
    KV_INFO(kTarget, "Kamera-Zugriff: {}", granted ? "true" : "false");
}

core::Result<CameraCapture> CameraCapture::start(const std::string& unique_id, FrameSink sink) {
    return start_in("/dev", unique_id, std::move(sink));
}

core::Result<CameraCapture> CameraCapture::start_in(const std::filesystem::path& dev_dir,
                                                    const std::string& unique_id, FrameSink sink) {
    const auto devices = camera_devices_in(dev_dir);
    auto it = std::find_if(devices.begin(), devices.end(),
                           [&](const CameraDevice& d) { return d.unique_id == unique_id; });
    if (it == devices.end()) return core::fail("Kamera nicht gefunden");

    // Shared because the capture object and its thread both hold the device. On the early returns
    // below this is the sole holder, so whatever was opened or mapped is released.
    auto dev = std::make_shared<Device>();
    dev->name = it->name;
    dev->fd = open_node(it->path);
    if (!dev->fd) return core::fail(std::string("Kamera: ") + std::strerror(errno));
    // The node may have changed hands since listing.
    auto again = describe(dev->fd.get(), it->path);
    if (!again || again->unique_id != unique_id) return core::fail("Kamera nicht gefunden");

    auto format = choose_format(dev->fd.get());
    if (!format) return core::fail("Kamera kann nicht verwendet werden");
    dev->format = *format;
    if (!start_streaming(*dev)) return core::fail("Kamera-Ausgabe nicht möglich");

    CameraCapture capture;
    capture.device_ = dev;
    // The thread's function keeps its own reference to the device, so the frame source's plain
    // reference stays valid while the loop runs. It is mutable because the loop takes the moved-in
    // sink by non-const reference.
    capture.thread_ = KV_TRY(core::spawn_named(
        "kestrovane-camera", std::function<void(std::stop_token)>(
                                 [dev, sink = std::move(sink)](std::stop_token stop) mutable {
                                     V4l2FrameSource source(*dev);
                                     run_camera_stream(stop, source, dev->format, dev->name, sink);
                                 })));
    KV_INFO(kTarget, "Kamera läuft: {}", dev->name);
    return capture;
}

CameraCapture& CameraCapture::operator=(CameraCapture&& other) noexcept {
    if (this != &other) {
        // The stream this object already runs is ended and joined before its handles are replaced;
        // the self-assignment check keeps an object from stopping itself.
        stop();
        device_ = std::move(other.device_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

CameraCapture::~CameraCapture() { stop(); }

void CameraCapture::stop() {
    // The request triggers the callback that wakes the loop's poll, which has no timeout. Joining
    // first could wait for as long as the camera stays connected.
    thread_.request_stop();
    thread_.join();
    // The device closes (streaming off, buffers unmapped) with its last holder.
    device_.reset();
}

}  // namespace kestrovane::media
