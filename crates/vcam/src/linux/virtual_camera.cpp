#include <kestrovane/core/log.hpp>
#include <kestrovane/core/unique_fd.hpp>
#include <kestrovane/vcam/virtual_camera.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace kestrovane::vcam {

namespace cs = camera_service;

namespace {

constexpr const char* kTarget = "kestrovane_vcam::mac";

// The connection the property lookups use, like the system's camera framework keeps one per
// process. Made again when the service went away or the runtime folder changed.
class SystemConnection {
public:
    template <class F>
    auto with(F&& f) -> decltype(f(static_cast<cs::Client*>(nullptr))) {
        std::lock_guard lock(mutex_);
        const auto path = cs::default_socket_path();
        const bool fresh = !client_ || !client_->connected() || path != path_;
        if (fresh && !reconnect(path)) return f(nullptr);
        auto result = f(client_.get());
        // A connection kept from before may lead to a service that has since restarted: that
        // shows only when it is used, so try once more on a new one.
        if (!fresh && !client_->connected()) {
            if (!reconnect(path)) return f(nullptr);
            result = f(client_.get());
        }
        return result;
    }

private:
    bool reconnect(const std::filesystem::path& path) {
        client_.reset();
        path_ = path;
        std::shared_ptr<cs::Client> c;
        if (cs::Client::connect(c, path) != cs::kOk) return false;
        client_ = std::move(c);
        return true;
    }

    // Guarded by mutex_: the connection (a Client is used by one thread at a time) and the
    // socket it leads to. Lookups come from the engine thread and the UI's install poll alike.
    std::mutex mutex_;
    std::shared_ptr<cs::Client> client_;
    std::filesystem::path path_;
};

SystemConnection& system_connection() {
    static SystemConnection connection;
    return connection;
}

bool uid_matches(const std::string& uid) {
    const std::string_view want = kDeviceUid;
    if (uid.size() != want.size()) return false;
    for (std::size_t i = 0; i < uid.size(); ++i) {
        char c = uid[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != want[i]) return false;
    }
    return true;
}

std::string status_text(const char* what, cs::Status st) {
    return std::string(what) + " (" + std::to_string(st) + ")";
}

}  // namespace

std::vector<std::uint32_t> cmio_id_list_property(std::uint32_t object, std::uint32_t selector) {
    return system_connection().with([&](cs::Client* c) -> std::vector<std::uint32_t> {
        if (!c) return {};
        std::uint32_t size = 0;
        if (c->get_property_data_size(object, selector, size) != cs::kOk) return {};
        std::vector<std::uint32_t> ids(size / 4, 0);
        std::uint32_t used = 0;
        if (c->get_property_data(object, selector, ids.data(), size, used) != cs::kOk) return {};
        ids.resize(std::min<std::size_t>(used / 4, size / 4));
        return ids;
    });
}

std::optional<std::string> cmio_string_property(std::uint32_t object, std::uint32_t selector) {
    return system_connection().with([&](cs::Client* c) -> std::optional<std::string> {
        if (!c) return std::nullopt;
        std::uint32_t size = 0;
        if (c->get_property_data_size(object, selector, size) != cs::kOk || size == 0)
            return std::nullopt;
        std::string text(size, '\0');
        std::uint32_t used = 0;
        if (c->get_property_data(object, selector, text.data(), size, used) != cs::kOk || used == 0)
            return std::nullopt;
        text.resize(used);
        return text;
    });
}

std::optional<std::uint32_t> find_camera_device() {
    for (std::uint32_t device : cmio_id_list_property(cs::kSystemObject, cs::property::kDevices)) {
        if (auto uid = cmio_string_property(device, cs::property::kDeviceUID);
            uid && uid_matches(*uid))
            return device;
        if (auto name = cmio_string_property(device, cs::property::kName);
            name && *name == kDeviceName)
            return device;
    }
    return std::nullopt;
}

core::Result<VirtualCamera> VirtualCamera::connect() {
    auto device = find_camera_device();
    if (!device) return core::fail("Kestrovane Camera ist nicht installiert");

    const auto streams = cmio_id_list_property(*device, cs::property::kStreams);
    std::optional<std::uint32_t> sink;
    {
        auto found = system_connection().with([&](cs::Client* c) -> std::optional<std::uint32_t> {
            if (!c) return std::nullopt;
            for (std::uint32_t s : streams) {
                std::uint32_t dir = 0, used = 0;
                if (c->get_property_data(s, cs::property::kDirection, &dir, sizeof dir, used) ==
                        cs::kOk &&
                    used == sizeof dir && dir == 1)
                    return s;
            }
            return std::nullopt;
        });
        sink = found;
    }
    if (!sink) {
        if (streams.size() < 2) return core::fail("Sink-Stream fehlt");
        sink = streams[1];
    }

    VirtualCamera cam;
    cs::Status st = cs::Client::connect(cam.client_);
    if (st == cs::kOk) st = cam.client_->copy_buffer_queue(*sink, cam.queue_);
    if (st != cs::kOk || !cam.queue_)
        return core::fail(status_text("Sink-Queue nicht verfügbar", st));
    st = cam.client_->start_stream(*device, *sink);
    if (st != cs::kOk) {
        cam.queue_.reset();
        cam.client_.reset();
        return core::fail(status_text("Sink-Stream startet nicht", st));
    }
    KV_INFO(kTarget, "Virtuelle Kamera verbunden (Gerät {}, Stream {})", *device, *sink);
    cam.device_ = *device;
    cam.stream_ = *sink;
    return cam;
}

core::Result<void> VirtualCamera::send(const media::PixelBuffer& frame) {
    const auto w = static_cast<std::int32_t>(frame.width());
    const auto h = static_cast<std::int32_t>(frame.height());
    const std::uint32_t queued = queue_->count();
    // A camera that went away while its queue was full would look full for ever, and the engine
    // would never connect again: a lost connection is an error whatever the count says.
    if (!client_->connected()) return core::fail(status_text("Enqueue", -EPIPE));
    if (queued >= queue_->capacity()) return {};  // the camera has not taken the earlier frames

    if (!format_ || w != width_ || h != height_) {
        cs::FormatDescriptionRef fresh;
        cs::Status st =
            cs::format_description_create(static_cast<std::uint32_t>(frame.format()), w, h, fresh);
        if (st != cs::kOk || !fresh) return core::fail(status_text("Formatbeschreibung", st));
        format_ = std::move(fresh);
        width_ = w;
        height_ = h;
    }

    cs::SampleTiming timing{cs::Time::invalid(), cs::host_time_now(), cs::Time::invalid()};

    // The frame's memfd travels as it is; only its layout is translated.
    const auto& l = frame.layout();
    cs::ImageLayout layout;
    layout.pixel_format = static_cast<std::uint32_t>(l.format);
    layout.width = w;
    layout.height = h;
    layout.size = frame.offset() + l.size;
    for (std::size_t p = 0; p < 2 && p < l.plane_count; ++p) {
        layout.planes[p].offset = frame.offset() + l.planes[p].offset;
        layout.planes[p].bytes_per_row = static_cast<std::uint32_t>(l.planes[p].bytes_per_row);
        layout.planes[p].height = l.planes[p].height;
    }
    core::UniqueFd fd(::fcntl(frame.fd(), F_DUPFD_CLOEXEC, 0));
    if (!fd) return core::fail(status_text("Sample-Buffer", -errno));
    cs::ImageBufferRef image;
    cs::Status st = cs::ImageBuffer::wrap(std::move(fd), layout, image);
    cs::SampleBufferRef sample;
    if (st == cs::kOk)
        st = cs::SampleBuffer::create_ready_with_image_buffer(image, format_, timing, sample);
    if (st != cs::kOk || !sample) return core::fail(status_text("Sample-Buffer", st));

    st = queue_->enqueue(sample);
    if (st != cs::kOk) return core::fail(status_text("Enqueue", st));
    in_flight_.push_back(frame.retain());
    while (in_flight_.size() > queue_->capacity() + 2) in_flight_.pop_front();
    return {};
}

void VirtualCamera::stop() {
    // Closing the connection stops the sink stream in the service, exactly like a stop request,
    // and cannot keep the engine thread waiting for an answer from a camera that hangs.
    queue_.reset();
    format_.reset();
    client_.reset();
    in_flight_.clear();
}

VirtualCamera& VirtualCamera::operator=(VirtualCamera&& other) noexcept {
    if (this != &other) {
        stop();
        client_ = std::move(other.client_);
        queue_ = std::move(other.queue_);
        format_ = std::move(other.format_);
        width_ = other.width_;
        height_ = other.height_;
        device_ = other.device_;
        stream_ = other.stream_;
        in_flight_ = std::move(other.in_flight_);
    }
    return *this;
}

VirtualCamera::~VirtualCamera() { stop(); }

}  // namespace kestrovane::vcam
