// The objects a program publishes: the provider, its devices and their streams. Their calls
// that need the running service go to the ServiceCore the provider started.

#include <kestrovane/camera_service/v4l2_output.hpp>

#include "log.hpp"
#include "service_core.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace kestrovane::camera_service {

namespace {

// One counter for devices and streams, so an id names a single object across both kinds; atomic,
// so objects may be created on several threads.
std::atomic<ObjectId> g_next_object{2};

}  // namespace

// Takes just the 36-character form with hyphens at 8, 13, 18 and 23, without braces, and returns
// it in upper case. Version and variant digits are not looked at.
std::optional<std::string> parse_uuid(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        char c = out[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return std::nullopt;
            continue;
        }
        // Folded before the test, so the range check needs upper case alone.
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
        out[i] = c;
    }
    return out;
}

std::filesystem::path default_socket_path() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The XDG rules make a relative path invalid, so it is treated like an unset variable. Callers
    // must be ready for an empty path.
    if (!runtime || runtime[0] != '/') return {};
    return std::filesystem::path(runtime) / "kestrovane" / "camera.sock";
}

[[noreturn]] void run_forever() {
    // pause() returns after a signal handler has run, so it has to be called again.
    for (;;) ::pause();
}

Status Stream::create(std::string name, std::string_view uuid, StreamDirection direction,
                      ClockType clock, std::shared_ptr<StreamSource> source,
                      std::shared_ptr<Stream>& out) {
    auto canonical = parse_uuid(uuid);
    // Checked before an id is drawn; on failure out keeps what it held.
    if (!canonical || !source) return kInvalidArgument;
    std::shared_ptr<Stream> s(new Stream());
    s->id_ = g_next_object++;
    s->name_ = std::move(name);
    s->uuid_ = std::string(uuid);
    s->direction_ = direction;
    s->clock_ = clock;
    s->source_ = std::move(source);
    out = std::move(s);
    return kOk;
}

void Stream::consume_sample_buffer_from_client(const ClientRef& client,
                                               ConsumeCompletion completion) {
    // Locking the weak pointer keeps the core alive for the length of the call, even if the
    // service is stopped meanwhile.
    auto core = core_.lock();
    if (!core) {
        // Without a service the completion runs at once, on the caller's thread, so a source
        // waiting for it does not hang.
        if (completion) completion(nullptr, 0, 0, false, kNotRunning);
        return;
    }
    core->consume(*this, client, std::move(completion));
}

void Stream::send_sample_buffer(const SampleBufferRef& sample, std::uint32_t discontinuity,
                                std::uint64_t host_time_ns) {
    if (!sample) return;
    // Frames sent before the service starts or after it stops are dropped silently, so a source
    // need not know its state.
    if (auto core = core_.lock()) core->send(*this, sample, discontinuity, host_time_ns);
}

Status Device::create(std::string name, std::string_view uuid,
                      std::optional<std::string_view> legacy_uuid,
                      std::shared_ptr<DeviceSource> source, std::shared_ptr<Device>& out) {
    auto canonical = parse_uuid(uuid);
    if (!canonical || !source) return kInvalidArgument;
    std::shared_ptr<Device> d(new Device());
    d->id_ = g_next_object++;
    d->name_ = std::move(name);
    d->uuid_ = std::string(uuid);
    if (legacy_uuid) d->legacy_uuid_ = std::string(*legacy_uuid);
    d->source_ = std::move(source);
    out = std::move(d);
    return kOk;
}

Status Device::add_stream(const std::shared_ptr<Stream>& stream) {
    // Once a device belongs to a provider its streams are fixed, which lets the service walk the
    // list without a lock.
    if (!stream || attached_) return kIllegalOperation;
    for (const auto& s : streams_)
        if (s == stream) return kIllegalOperation;
    streams_.push_back(stream);
    return kOk;
}

std::shared_ptr<Provider> Provider::create(std::shared_ptr<ProviderSource> source) {
    if (!source) return nullptr;
    std::shared_ptr<Provider> p(new Provider());
    p->source_ = std::move(source);
    return p;
}

Provider::~Provider() { stop_service(); }

Status Provider::add_device(const std::shared_ptr<Device>& device) {
    // A device can join one provider, once, and not while the service runs, since the core is
    // given the devices when it starts.
    if (!device || device->attached_ || core_) return kIllegalOperation;
    device->attached_ = true;
    devices_.push_back(device);
    return kOk;
}

Status Provider::start_service(const ServiceOptions& options) {
    if (core_) return kIllegalOperation;
    auto core = std::make_shared<detail::ServiceCore>(source_, devices_);
    // The streams are linked before the core starts, so a source that is called as soon as it runs
    // can already send and consume. A failed start undoes the links.
    for (auto& d : devices_)
        for (auto& s : d->streams_) s->core_ = core;
    if (Status s = core->start(options); s != kOk) {
        for (auto& d : devices_)
            for (auto& st : d->streams_) st->core_.reset();
        return s;
    }
    // Must be set before the output is attached, because attach_output answers kNotRunning without
    // it.
    core_ = core;
    if (options.use_loopback && !devices_.empty()) {
        std::shared_ptr<Stream> source_stream;
        // Just the first device is considered, and of its streams the first that is a source.
        // Without one, or without a loopback device, the service still starts and returns kOk.
        for (auto& s : devices_.front()->streams_)
            if (s->direction() == StreamDirection::Source) {
                source_stream = s;
                break;
            }
        if (source_stream) {
            // Once the device is there, the output keeps it: it gets it back on its own after a
            // failure, so the stream is fed for good.
            if (find_loopback_device(options.sysfs_root, options.dev_root)) {
                attach_output(source_stream,
                              std::make_shared<V4l2Output>(V4l2Output::Options{
                                  output_settings_for(*source_stream), options.sysfs_root,
                                  options.dev_root, v4l2_loopback_driver()}));
            }
        }
    }
    return kOk;
}

// The core is stopped while the streams can still reach it, then they are unlinked and the
// reference is dropped. A second call does nothing, so the destructor may follow an explicit stop.
void Provider::stop_service() {
    if (!core_) return;
    core_->stop();
    for (auto& d : devices_)
        for (auto& s : d->streams_) s->core_.reset();
    core_.reset();
}

Status Provider::attach_output(const std::shared_ptr<Stream>& stream,
                               std::shared_ptr<VideoOutput> output) {
    if (!core_) return kNotRunning;
    return core_->attach_output(stream, std::move(output));
}

const std::filesystem::path& Provider::socket_path() const {
    // The function returns a reference, so the stopped case needs an object that outlives the
    // call.
    static const std::filesystem::path empty;
    return core_ ? core_->socket_path() : empty;
}

}  // namespace kestrovane::camera_service
