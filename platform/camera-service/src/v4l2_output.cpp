/*
 * Writes camera frames to a V4L2 output device that is found in sysfs by its label. The
 * constructor and write() both go through try_open(), which looks up the device, opens it through
 * the driver in the options and sizes the scratch buffer. A failure closes the descriptor and sets
 * a retry time; write() drops frames until then and tries again with the next one. A frame is
 * scaled if its size differs, converted into scratch_ and sent with one ::write. mutex_ guards all
 * of this, and the private steps expect it to be held already.
 */
#include <kestrovane/camera_service/v4l2_output.hpp>

#include "log.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace kestrovane::camera_service {

namespace {

const char* state_text(OutputState state) {
    switch (state) {
        case OutputState::Writing:
            return "schreibt";
        case OutputState::Missing:
            return "Gerät fehlt";
        case OutputState::Unusable:
            return "Gerät nicht nutzbar";
        case OutputState::FormatRefused:
            return "fremdes Format";
        case OutputState::WriteFailing:
            return "Schreibfehler";
    }
    return "?";
}

std::unexpected<OpenFailure> open_failure(OutputState state, std::string reason) {
    return std::unexpected(OpenFailure{state, std::move(reason)});
}

std::string errno_text(const char* what, int error) {
    return fmt::format("{}: {}", what, std::strerror(error));
}

// Returns 0 or an errno value. A duration for which output_stream_parm() has no answer counts as
// EINVAL, without asking the driver.
int set_v4l2_frame_duration(int fd, const Time& frame_duration) {
    auto parm = output_stream_parm(frame_duration);
    if (!parm) return EINVAL;
    return ::ioctl(fd, VIDIOC_S_PARM, &*parm) == 0 ? 0 : errno;
}

std::expected<OpenedDevice, OpenFailure> open_v4l2_device(const std::filesystem::path& node,
                                                          const OutputSettings& settings) {
    // O_NONBLOCK makes a driver without room answer a later write with EAGAIN; a blocking write
    // would stall the caller while it holds the output's mutex.
    core::UniqueFd fd(::open(node.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return open_failure(OutputState::Unusable, errno_text("open", errno));
    v4l2_capability cap{};
    if (::ioctl(fd.get(), VIDIOC_QUERYCAP, &cap) != 0)
        return open_failure(OutputState::Unusable, errno_text("VIDIOC_QUERYCAP", errno));
    // capabilities covers the whole physical device. Where the driver also fills device_caps, that
    // field describes this one node, and it is the node that must support output.
    const std::uint32_t caps =
        (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_OUTPUT))
        return open_failure(OutputState::Unusable, "kein Ausgabegerät");

    const v4l2_format asked = requested_output_format(settings.width, settings.height);
    v4l2_format got = asked;
    if (::ioctl(fd.get(), VIDIOC_S_FMT, &got) != 0) {
        // The driver keeps the format an earlier writer set; that is fine when it is ours.
        const int error = errno;
        if (error != EBUSY)
            return open_failure(OutputState::Unusable, errno_text("VIDIOC_S_FMT", error));
        // The failed call's struct is cleared, and the buffer type is set again because
        // VIDIOC_G_FMT reads it to know which format is wanted.
        got = v4l2_format{};
        got.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        if (::ioctl(fd.get(), VIDIOC_G_FMT, &got) != 0)
            return open_failure(OutputState::Unusable, errno_text("VIDIOC_G_FMT", errno));
    }
    // VIDIOC_S_FMT may succeed with values the driver has adjusted, so the answer is compared with
    // the request on both paths, not just after EBUSY.
    auto format = check_reported_format(asked.fmt.pix, got.fmt.pix);
    if (!format) return open_failure(OutputState::FormatRefused, format.error());

    // A device without a settable frame rate still shows the frames; the rate is advisory.
    if (int error = set_v4l2_frame_duration(fd.get(), settings.frame_duration); error != 0)
        service_log()->warn("v4l2-Ausgabe {}: Bildrate nicht gesetzt ({})", node.string(),
                            std::strerror(error));
    return OpenedDevice{std::move(fd), *format};
}

// Compares by cross-multiplying: 1/30 and 3000/90000 both give 90000 and so match. The products
// are formed in 128 bits because they can exceed 64.
bool same_rate(const Time& a, const Time& b) {
    return static_cast<__int128>(a.value) * b.timescale ==
           static_cast<__int128>(b.value) * a.timescale;
}

// Both parts must be above zero, so that a rate can be formed and same_rate() cannot match through
// a zero factor.
bool usable_duration(const Time& t) { return t.is_valid() && t.value > 0 && t.timescale > 0; }

}  // namespace

std::optional<std::filesystem::path> find_loopback_device(const std::filesystem::path& sysfs_root,
                                                          const std::filesystem::path& dev_root) {
    std::error_code ec;
    std::vector<std::string> nodes;
    // A missing folder or an error midway sets ec and ends the loop without an exception; the
    // names gathered so far are still searched.
    for (auto it = std::filesystem::directory_iterator(sysfs_root / "class" / "video4linux", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        nodes.push_back(it->path().filename().string());
    }
    // videoN in numeric order, so the choice does not depend on directory order.
    std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
        // Shorter names come first, so video9 sorts before video10; plain string order would
        // reverse them.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const auto& node : nodes) {
        std::ifstream in(sysfs_root / "class" / "video4linux" / node / "name");
        std::string name;
        // A node that has vanished meanwhile, or whose name file is empty, is skipped and the
        // search goes on.
        if (!in || !std::getline(in, name)) continue;
        while (!name.empty() && (name.back() == '\n' || name.back() == ' ' || name.back() == '\r'))
            name.pop_back();
        if (name == kLoopbackLabel) return dev_root / node;
    }
    return std::nullopt;
}

// Starts from the defaults and replaces what the source reports. Without a source the defaults
// stay, and size and frame duration are taken over independently of each other.
OutputSettings output_settings_for(const Stream& stream) {
    OutputSettings settings;
    const auto& source = stream.source();
    if (!source) return settings;
    const auto formats = source->formats();
    const auto props = source->stream_properties(
        {StreamPropertyKey::ActiveFormatIndex, StreamPropertyKey::FrameDuration});
    // The index and the list come from separate calls, so the index is checked against the list
    // before use.
    if (props.active_format_index && *props.active_format_index < formats.size()) {
        if (const auto& description = formats[*props.active_format_index].description) {
            settings.width = description->width;
            settings.height = description->height;
        }
    }
    if (props.frame_duration && usable_duration(*props.frame_duration))
        settings.frame_duration = *props.frame_duration;
    return settings;
}

LoopbackDriver v4l2_loopback_driver() { return {open_v4l2_device, set_v4l2_frame_duration}; }

// A failed first open does not fail the construction: the reason is kept in state_, and a later
// write() tries again.
V4l2Output::V4l2Output(Options options) : options_(std::move(options)) {
    std::lock_guard lock(mutex_);
    frame_duration_ = options_.settings.frame_duration;
    try_open();
}

OutputState V4l2Output::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

// Searches for the node anew on each attempt, since a module loaded again may come back under
// another number.
void V4l2Output::try_open() {
    const auto now = Clock::now();
    auto node = find_loopback_device(options_.sysfs_root, options_.dev_root);
    if (!node) {
        enter_failure(OutputState::Missing,
                      fmt::format("kein Gerät „{}“ in {}", kLoopbackLabel,
                                  (options_.sysfs_root / "class" / "video4linux").string()),
                      now);
        return;
    }
    // The frame rate the stream runs at now, which may have changed since the service started.
    OutputSettings wanted = options_.settings;
    wanted.frame_duration = frame_duration_;
    auto opened = options_.driver.open(*node, wanted);
    if (!opened) {
        enter_failure(opened.error().state,
                      fmt::format("{}: {}", node->string(), opened.error().reason), now);
        return;
    }
    const auto& s = wanted;
    fd_ = std::move(opened->fd);
    format_ = opened->format;
    node_ = *node;
    // Exactly one frame in the agreed format, because write() passes the whole buffer to the
    // device.
    scratch_.assign(output_frame_size(format_, s.width, s.height), 0);
    // Zero makes the next failure start again at kRetryFirst instead of going on from the last
    // pause.
    retry_pause_ = std::chrono::milliseconds{0};
    service_log()->info("v4l2-Ausgabe auf {}: {}x{} {}, BT.709 begrenzter Bereich, {}/{} s je Bild",
                        node_.string(), s.width, s.height,
                        v4l2_fourcc_text(v4l2_pixelformat_of(format_)), s.frame_duration.value,
                        s.frame_duration.timescale);
    state_ = OutputState::Writing;
    logged_ = true;
}

void V4l2Output::enter_failure(OutputState state, const std::string& reason,
                               Clock::time_point now) {
    // Closed, so that the module can be unloaded and loaded again while we wait.
    fd_.reset();
    // Doubles with each failure in a row, from kRetryFirst up to kRetryLongest.
    retry_pause_ = retry_pause_.count() == 0 ? std::chrono::milliseconds(kRetryFirst)
                                             : std::min(retry_pause_ * 2, kRetryLongest);
    retry_at_ = now + retry_pause_;
    // Retries that end in the same state stay quiet. While logged_ is unset, a failure is logged
    // even if state_ already holds that value.
    if (state != state_ || !logged_)
        service_log()->warn(
            "v4l2-Ausgabe angehalten ({}): {}; neuer Versuch in Abständen bis {} s",
            state_text(state), reason,
            std::chrono::duration_cast<std::chrono::seconds>(kRetryLongest).count());
    state_ = state;
    logged_ = true;
}

// Returns the image itself if its size fits, otherwise resized_, which the next scaled frame
// overwrites; the pointer is therefore meant for the current write() only. nullptr tells write()
// to drop the frame.
const ImageBuffer* V4l2Output::fit_to_size(const ImageBuffer& image) {
    const auto& s = options_.settings;
    if (image.width() == s.width && image.height() == s.height) return &image;
    Status status = kOk;
    // Session and target are created with the first frame that needs scaling and then kept for
    // later ones.
    if (!resampler_) status = PixelTransferSession::create(resampler_);
    if (status == kOk && !resized_)
        status = ImageBuffer::create(s.width, s.height, kPixelFormat420f, resized_);
    if (status == kOk) status = resampler_->transfer_image(image, *resized_);
    if (status == kOk) return resized_.get();
    // Warns once per output, as a lasting failure would otherwise log with each frame.
    if (!resize_warned_) {
        service_log()->warn("v4l2-Ausgabe: Bild {}x{} nicht auf {}x{} skaliert ({})", image.width(),
                            image.height(), s.width, s.height, status);
        resize_warned_ = true;
    }
    return nullptr;
}

void V4l2Output::write(const SampleBuffer& sample) {
    const auto& image = sample.image_buffer();
    if (!image) return;
    std::lock_guard lock(mutex_);
    if (state_ != OutputState::Writing) {
        // Nothing but an arriving frame drives the retry, so without frames the device is not
        // opened again.
        if (Clock::now() < retry_at_) return;
        try_open();
        if (state_ != OutputState::Writing) return;
    }
    const Time& duration = sample.timing().duration;
    // A sample without a usable duration leaves the rate as it is. The new rate is stored before
    // the driver is asked, so a refusal is logged once per change and a later reopening uses the
    // new rate.
    if (usable_duration(duration) && !same_rate(duration, frame_duration_)) {
        frame_duration_ = duration;
        if (int error = options_.driver.set_frame_duration(fd_.get(), duration); error != 0)
            service_log()->warn("v4l2-Ausgabe {}: Bildrate {}/{} s nicht gesetzt ({})",
                                node_.string(), duration.value, duration.timescale,
                                std::strerror(error));
    }
    const ImageBuffer* frame = fit_to_size(*image);
    // A frame that cannot be scaled or converted is dropped without leaving the Writing state; the
    // device itself has not failed.
    if (!frame || !convert_frame(*frame, format_, scratch_.data())) return;
    const ssize_t n = ::write(fd_.get(), scratch_.data(), scratch_.size());
    // EAGAIN: the driver has no room for this frame; the next one goes out as usual.
    if (n < 0 && errno != EAGAIN && errno != EINTR)
        enter_failure(OutputState::WriteFailing, errno_text(node_.c_str(), errno), Clock::now());
}

}  // namespace kestrovane::camera_service
