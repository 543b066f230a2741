#pragma once
// The extension side of the camera service: a provider publishes devices, each with streams;
// the program supplies the behaviour through the source interfaces below, the service calls
// them when clients ask. Requests of clients arrive on the service's I/O thread; completions of
// sink requests run on its dispatch thread.

#include <kestrovane/camera_service/image_buffer.hpp>
#include <kestrovane/camera_service/types.hpp>

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrovane::camera_service {

namespace detail {
class ServiceCore;
}

// A connected client process. Retained by whoever keeps it; identity is `id`.
struct ClientInfo {
    std::uint64_t id = 0;
    pid_t pid = 0;
    uid_t uid = 0;
};
using ClientRef = std::shared_ptr<const ClientInfo>;

struct StreamFormat {
    FormatDescriptionRef description;
    Time max_frame_duration;
    Time min_frame_duration;
    std::vector<Time> valid_frame_durations;  // empty: any between min and max
};

enum class StreamPropertyKey {
    ActiveFormatIndex,
    FrameDuration,
    SinkBufferQueueSize,
    SinkBuffersRequiredForStartup,
};
using StreamPropertySet = std::set<StreamPropertyKey>;

struct StreamProperties {
    std::optional<std::uint32_t> active_format_index;
    std::optional<Time> frame_duration;
    std::optional<std::uint32_t> sink_buffer_queue_size;
    std::optional<std::uint32_t> sink_buffers_required_for_startup;
};

class StreamSource {
public:
    virtual ~StreamSource() = default;
    virtual std::vector<StreamFormat> formats() = 0;
    virtual StreamPropertySet available_properties() = 0;
    virtual StreamProperties stream_properties(const StreamPropertySet& keys) = 0;
    virtual bool set_stream_properties(const StreamProperties& properties) = 0;
    virtual bool authorized_to_start_stream_for_client(const ClientRef& client) = 0;
    virtual bool start_stream() = 0;
    virtual bool stop_stream() = 0;
};

enum class ProviderPropertyKey { Manufacturer, Name };
struct ProviderProperties {
    std::optional<std::string> manufacturer;
    std::optional<std::string> name;
};

class ProviderSource {
public:
    virtual ~ProviderSource() = default;
    virtual bool connect_client(const ClientRef& client) = 0;
    virtual void disconnect_client(const ClientRef& client) = 0;
    virtual std::set<ProviderPropertyKey> available_properties() = 0;
    virtual ProviderProperties provider_properties(const std::set<ProviderPropertyKey>& keys) = 0;
    virtual bool set_provider_properties(const ProviderProperties& properties) = 0;
};

enum class DevicePropertyKey { TransportType, Model };
struct DeviceProperties {
    std::optional<std::uint32_t> transport_type;
    std::optional<std::string> model;
};

class DeviceSource {
public:
    virtual ~DeviceSource() = default;
    virtual std::set<DevicePropertyKey> available_properties() = 0;
    virtual DeviceProperties device_properties(const std::set<DevicePropertyKey>& keys) = 0;
    virtual bool set_device_properties(const DeviceProperties& properties) = 0;
};

// Canonical upper-case form of a UUID text ("XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"), or none.
std::optional<std::string> parse_uuid(std::string_view text);

// Where frames of a source stream go besides socket clients (the v4l2 loopback device).
class VideoOutput {
public:
    virtual ~VideoOutput() = default;
    virtual void write(const SampleBuffer& sample) = 0;
};

// A stream or device keeps its UUID text as given (after checking that it is one), so clients
// read back exactly what the program published.
class Stream {
public:
    using ConsumeCompletion =
        std::function<void(SampleBufferRef sample, std::uint64_t sequence,
                           std::uint32_t discontinuity, bool more_pending, Status error)>;

    // kInvalidArgument when the UUID text is not a UUID or `source` is empty.
    static Status create(std::string name, std::string_view uuid, StreamDirection direction,
                         ClockType clock, std::shared_ptr<StreamSource> source,
                         std::shared_ptr<Stream>& out);

    // Takes the oldest buffer the client enqueued on this sink stream, on the dispatch thread:
    // the completion gets it, or no buffer and kNoData when the queue is empty, kNotRunning when
    // the service is not running, kBadObject when the client is gone.
    void consume_sample_buffer_from_client(const ClientRef& client, ConsumeCompletion completion);
    // Delivers a frame to every client that started this source stream and to its outputs. Never
    // blocks on a slow client: a client whose socket is full misses the frame.
    void send_sample_buffer(const SampleBufferRef& sample, std::uint32_t discontinuity,
                            std::uint64_t host_time_ns);

    ObjectId id() const { return id_; }
    const std::string& name() const { return name_; }
    const std::string& uuid() const { return uuid_; }
    StreamDirection direction() const { return direction_; }
    ClockType clock_type() const { return clock_; }
    const std::shared_ptr<StreamSource>& source() const { return source_; }

private:
    friend class Device;
    friend class Provider;
    friend class detail::ServiceCore;
    Stream() = default;
    ObjectId id_ = 0;
    std::string name_;
    std::string uuid_;
    StreamDirection direction_ = StreamDirection::Source;
    ClockType clock_ = ClockType::HostTime;
    std::shared_ptr<StreamSource> source_;
    std::weak_ptr<detail::ServiceCore> core_;
};

class Device {
public:
    static Status create(std::string name, std::string_view uuid,
                         std::optional<std::string_view> legacy_uuid,
                         std::shared_ptr<DeviceSource> source, std::shared_ptr<Device>& out);
    // kIllegalOperation when the stream already belongs to a device or the provider has started.
    Status add_stream(const std::shared_ptr<Stream>& stream);

    ObjectId id() const { return id_; }
    const std::string& name() const { return name_; }
    const std::string& uuid() const { return uuid_; }
    const std::vector<std::shared_ptr<Stream>>& streams() const { return streams_; }
    const std::shared_ptr<DeviceSource>& source() const { return source_; }

private:
    friend class Provider;
    friend class detail::ServiceCore;
    Device() = default;
    ObjectId id_ = 0;
    std::string name_;
    std::string uuid_;
    std::optional<std::string> legacy_uuid_;
    std::shared_ptr<DeviceSource> source_;
    std::vector<std::shared_ptr<Stream>> streams_;
    bool attached_ = false;
};

struct ServiceOptions {
    // Empty: the per-user default (see default_socket_path).
    std::filesystem::path socket_path;
    // Look for a v4l2 loopback device labelled "Kestrovane Camera" and feed it the first source
    // stream of the first device.
    bool use_loopback = true;
    std::filesystem::path sysfs_root = "/sys";
    std::filesystem::path dev_root = "/dev";
};

class Provider {
public:
    static std::shared_ptr<Provider> create(std::shared_ptr<ProviderSource> source);
    ~Provider();

    // kIllegalOperation when the device was added before or the service runs already.
    Status add_device(const std::shared_ptr<Device>& device);

    // Creates the socket folder and socket, then serves clients on its own threads. Errors:
    // negative errno (socket, folder), kBusy when another instance serves the socket already.
    Status start_service(const ServiceOptions& options = {});
    // Stops serving and disconnects every client (the running program never does; tests do).
    void stop_service();
    // Frames sent on `stream` also go to `output`; the stream counts as started while attached.
    // Must be called after start_service.
    Status attach_output(const std::shared_ptr<Stream>& stream,
                         std::shared_ptr<VideoOutput> output);

    const std::filesystem::path& socket_path() const;
    const std::shared_ptr<ProviderSource>& source() const { return source_; }
    const std::vector<std::shared_ptr<Device>>& devices() const { return devices_; }

private:
    Provider() = default;
    std::shared_ptr<ProviderSource> source_;
    std::vector<std::shared_ptr<Device>> devices_;
    std::shared_ptr<detail::ServiceCore> core_;
};

// The socket every user's camera service listens on: "$XDG_RUNTIME_DIR/kestrovane/camera.sock".
// Empty when XDG_RUNTIME_DIR is not an absolute path.
std::filesystem::path default_socket_path();

// Blocks the calling thread for good (the main thread's run loop).
[[noreturn]] void run_forever();

}  // namespace kestrovane::camera_service
