/*
 * Carries pictures from the sink stream to the source stream and keeps the source supplied when
 * the sink is quiet. Starting the sink arms a consumer; each completion forwards its frame and
 * arms the next, until a stop clears the running flag. A separate thread fills silences with black
 * frames. Both paths, and the property calls of the two streams, meet in one record behind
 * StateLock. That mutex is not recursive, so code holding a StateLock must not call anything that
 * takes another.
 */
#include "camera_program.hpp"

#include <kestrovane/core/thread.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace kestrovane::camera {

namespace {

// The process-wide slot of the state record; g_state is guarded by g_state_mutex, like every
// field of the record it points to. Built at the first lock and never torn down.
std::mutex g_state_mutex;
// Read and set only by the StateLock constructor, which already holds the mutex at that point.
ExtensionState* g_state = nullptr;

// Runs inside the StateLock constructor with the mutex held, so it must not take a StateLock
// itself: that would deadlock.
ExtensionState* build_state() {
    auto* state = new ExtensionState();
    for (std::size_t i = 0; i < kFormats.size(); ++i) {
        // Index i means the same size in kFormats, formats, pools and black_frames. A missing
        // description ends the program, so later code can use formats[i] without a check.
        cs::Status st = cs::format_description_create(cs::kPixelFormat420f, kFormats[i].width,
                                                      kFormats[i].height, state->formats[i]);
        if (st != cs::kOk) fatal("CMVideoFormatDescriptionCreate " + std::to_string(st));
    }
    return state;
}

// A buffer from the pool of that format; the pool is made on first use and tried again after a
// failure. Called with the state lock held.
cs::ImageBufferRef format_pool_buffer(ExtensionState& st, std::uint32_t index) {
    // A reference into the record, so a pool made here stays for later calls with the same index.
    auto& pool = st.pools[index];
    if (!pool) {
        if (cs::ImageBufferPool::create(kFormats[index].width, kFormats[index].height,
                                        cs::kPixelFormat420f, pool) != cs::kOk)
            return nullptr;
    }
    cs::ImageBufferRef buffer;
    if (pool->create_buffer(buffer) != cs::kOk) return nullptr;
    return buffer;
}

// Wraps the frame with a fresh host-clock stamp and sends it on the source. Lock held.
void send_to_source(ExtensionState& st, const cs::ImageBufferRef& image) {
    // Expects an image of the active format's size, because the sample is described by
    // formats[active_format] whatever the image holds. The sink sample's own timing is not carried
    // over: real and black frames both get the host clock, so their stamps share one time base. On
    // failure the frame is dropped.
    if (!st.source_stream) return;
    const cs::Time now = cs::host_time_now();
    cs::SampleTiming timing{st.frame_duration, now, cs::Time::invalid()};
    cs::SampleBufferRef sample;
    if (cs::SampleBuffer::create_ready_with_image_buffer(image, st.formats[st.active_format],
                                                         timing, sample) != cs::kOk ||
        !sample)
        return;
    st.source_stream->send_sample_buffer(sample, 0,
                                         static_cast<std::uint64_t>(cs::time_to_nanoseconds(now)));
}

void sink_frame_done(cs::SampleBufferRef sample);

// Asks for one sample. Call it without the state lock: the completion takes that lock, so a
// handler run directly inside the request would otherwise block on its own thread. The stream and
// client are copied out as references first, which keeps them alive after the lock is gone, even
// if stop_stream clears sink_client meanwhile.
void arm_sink_consumer() {
    std::shared_ptr<cs::Stream> stream;
    cs::ClientRef client;
    {
        StateLock st;
        // This check ends the chain: after a stop, the next re-arm returns here and no further
        // sample is asked for.
        if (!st->sink_running) return;
        stream = st->sink_stream;
        client = st->sink_client;
    }
    if (!stream || !client) return;
    stream->consume_sample_buffer_from_client(
        client, [](cs::SampleBufferRef sample, std::uint64_t, std::uint32_t, bool, cs::Status) {
            sink_frame_done(std::move(sample));
        });
}

// Handles one answer from the sink and then re-arms, on every path, even when the frame could not
// be forwarded; leaving without re-arming would stop the feed until the sink is started again.
void sink_frame_done(cs::SampleBufferRef sample) {
    if (!sample) {
        // Without this pause an empty sink could be asked again and again with no rest.
        // last_sink_frame stays untouched, so empty answers do not hold off the black frames.
        std::this_thread::sleep_for(kIdleSinkPause);
        arm_sink_consumer();
        return;
    }
    {
        StateLock lock;
        ExtensionState& st = *lock;
        // Counts as a sign of life even if nobody is streaming or the sample has no image.
        st.last_sink_frame = UptimeClock::now();
        const cs::ImageBufferRef& image = sample->image_buffer();
        if (st.streaming && image) {
            const FormatSize size = kFormats[st.active_format];
            // An equal size goes out without a copy. With active format 1, a 1280x720 image fails
            // this test and is transferred into a 1920x1080 pool buffer instead.
            if (image->width() == size.width && image->height() == size.height) {
                send_to_source(st, image);
            } else {
                // Made when first needed; if that fails the pointer stays empty, this frame is
                // dropped, and the next one of a foreign size tries again.
                if (!st.transfer_session) cs::PixelTransferSession::create(st.transfer_session);
                if (cs::ImageBufferRef out = format_pool_buffer(st, st.active_format)) {
                    if (st.transfer_session &&
                        st.transfer_session->transfer_image(*image, *out) == cs::kOk)
                        send_to_source(st, out);
                }
            }
        }
    }
    arm_sink_consumer();
}

// Sends black only while the source streams and the sink is silent. If the last sink frame came at
// 1000 ms, ticks before 1400 ms send nothing; if there was none since the sink's last stop, the
// next tick sends at once.
void black_frame_loop() {
    for (;;) {
        std::this_thread::sleep_for(kBlackFrameInterval);
        // Taken after the sleep and released at the end of each pass, also by continue, so the
        // other threads get their turn.
        StateLock lock;
        ExtensionState& st = *lock;
        if (!st.streaming) continue;
        if (st.last_sink_frame) {
            const auto now = UptimeClock::now();
            if (now < *st.last_sink_frame) continue;
            if (now - *st.last_sink_frame < kSinkSilence) continue;
        }
        // One picture is kept per format, filled once and then sent repeatedly. It is stored only
        // after both planes are written, so a failed attempt leaves the slot empty for the next
        // tick.
        auto& black = st.black_frames[st.active_format];
        if (!black) {
            cs::ImageBufferRef buffer = format_pool_buffer(st, st.active_format);
            if (!buffer) continue;
            for (int plane = 0; plane < 2; ++plane) {
                std::uint8_t* data = buffer->mutable_plane(plane);
                if (!data) {
                    buffer.reset();
                    break;
                }
                // Luma 0 is black; chroma is neutral at 128, and 0 there would give a strong tint.
                // Filling whole rows also covers their padding.
                std::memset(
                    data, plane == 0 ? 0 : 128,
                    std::size_t(buffer->bytes_per_row(plane)) * buffer->plane_height(plane));
            }
            if (!buffer) continue;
            black = std::move(buffer);
        }
        send_to_source(st, black);
    }
}

// Accepts every client and reports fixed names. Property writes are answered with success but
// change nothing.
class ProviderSource final : public cs::ProviderSource {
public:
    bool connect_client(const cs::ClientRef&) override { return true; }
    void disconnect_client(const cs::ClientRef&) override {}
    std::set<cs::ProviderPropertyKey> available_properties() override {
        return {cs::ProviderPropertyKey::Manufacturer, cs::ProviderPropertyKey::Name};
    }
    cs::ProviderProperties provider_properties(const std::set<cs::ProviderPropertyKey>&) override {
        cs::ProviderProperties p;
        p.manufacturer = kManufacturer;
        p.name = kProviderName;
        return p;
    }
    bool set_provider_properties(const cs::ProviderProperties&) override { return true; }
};

// Describes the device with constants; as with the provider, writes succeed without effect.
class DeviceSource final : public cs::DeviceSource {
public:
    std::set<cs::DevicePropertyKey> available_properties() override {
        return {cs::DevicePropertyKey::TransportType, cs::DevicePropertyKey::Model};
    }
    cs::DeviceProperties device_properties(const std::set<cs::DevicePropertyKey>&) override {
        cs::DeviceProperties p;
        p.transport_type = kTransportVirtual;
        p.model = kModel;
        return p;
    }
    bool set_device_properties(const cs::DeviceProperties&) override { return true; }
};

// Serves both streams, told apart by is_sink_. Format and frame duration live in the shared
// record, so a change through one stream shows on the other.
class StreamSource final : public cs::StreamSource {
public:
    explicit StreamSource(bool is_sink) : is_sink_(is_sink) {}

    std::vector<cs::StreamFormat> formats() override {
        StateLock st;
        std::vector<cs::StreamFormat> out;
        // The longest frame duration comes first, then the shortest: 30 to 60 frames a second for
        // each size.
        for (const auto& f : st->formats)
            out.push_back({f, cs::Time::make(1, 30), cs::Time::make(1, 60), {}});
        return out;
    }

    cs::StreamPropertySet available_properties() override {
        cs::StreamPropertySet keys{cs::StreamPropertyKey::ActiveFormatIndex,
                                   cs::StreamPropertyKey::FrameDuration};
        if (is_sink_) {
            keys.insert(cs::StreamPropertyKey::SinkBufferQueueSize);
            keys.insert(cs::StreamPropertyKey::SinkBuffersRequiredForStartup);
        }
        return keys;
    }

    // Ignores the requested set and fills in all it has; the sink fields stay empty on the source.
    cs::StreamProperties stream_properties(const cs::StreamPropertySet&) override {
        StateLock st;
        cs::StreamProperties p;
        p.active_format_index = st->active_format;
        p.frame_duration = st->frame_duration;
        if (is_sink_) {
            p.sink_buffer_queue_size = kSinkQueueSize;
            p.sink_buffers_required_for_startup = kSinkBuffersForStartup;
        }
        return p;
    }

    // Checks each field on its own and skips a bad one while still returning true: index 4 with a
    // duration of 1/60 changes only the duration. The bound keeps active_format below 4, which the
    // unchecked array accesses elsewhere rely on. Zero or negative durations and timescales are
    // refused.
    bool set_stream_properties(const cs::StreamProperties& p) override {
        StateLock st;
        if (p.active_format_index && *p.active_format_index < st->formats.size())
            st->active_format = *p.active_format_index;
        if (p.frame_duration && p.frame_duration->timescale >= 1 && p.frame_duration->value >= 1)
            st->frame_duration = *p.frame_duration;
        return true;
    }

    // Remembers the sink's client for arm_sink_consumer. This has to happen before start_stream,
    // since arming without a client returns quietly and no chain begins.
    bool authorized_to_start_stream_for_client(const cs::ClientRef& client) override {
        if (is_sink_) {
            StateLock st;
            st->sink_client = client;
        }
        return true;
    }

    bool start_stream() override {
        if (is_sink_) {
            {
                StateLock st;
                st->sink_running = true;
            }
            // The inner block has released the lock by now, as arm_sink_consumer takes it again.
            arm_sink_consumer();
        } else {
            StateLock st;
            st->streaming = true;
        }
        return true;
    }

    bool stop_stream() override {
        StateLock st;
        if (is_sink_) {
            st->sink_running = false;
            st->sink_client.reset();
            // Forgetting the last frame lets black frames start at the next tick instead of after
            // the full silence.
            st->last_sink_frame.reset();
        } else {
            st->streaming = false;
        }
        return true;
    }

private:
    const bool is_sink_;
};

}  // namespace

StateLock::StateLock() : lock_(g_state_mutex) {
    // lock_ is already held, so two threads arriving first together cannot both build the record.
    if (!g_state) g_state = build_state();
    state_ = g_state;
}

void fatal(const std::string& message) {
    std::fprintf(stderr, "kestrovane-camera: %s\n", message.c_str());
    // Flushed by hand, because _Exit need not flush open streams.
    std::fflush(stderr);
    // Ends at once, without running destructors that other threads may still be using; a
    // failure exit status lets the user unit restart the program.
    std::_Exit(EXIT_FAILURE);
}

void extension_main() {
    auto provider = cs::Provider::create(std::make_shared<ProviderSource>());
    if (!provider) fatal("Provider");

    std::shared_ptr<cs::Device> device;
    if (cs::Device::create(kDeviceName, kDeviceId, std::nullopt, std::make_shared<DeviceSource>(),
                           device) != cs::kOk)
        fatal("UUID");

    const std::string name = kDeviceName;
    std::shared_ptr<cs::Stream> source_stream, sink_stream;
    if (cs::Stream::create(name + ".Video", kSourceStreamId, cs::StreamDirection::Source,
                           cs::ClockType::HostTime, std::make_shared<StreamSource>(false),
                           source_stream) != cs::kOk)
        fatal("UUID");
    if (cs::Stream::create(name + ".Sink", kSinkStreamId, cs::StreamDirection::Sink,
                           cs::ClockType::HostTime, std::make_shared<StreamSource>(true),
                           sink_stream) != cs::kOk)
        fatal("UUID");

    {
        // Must come before start_service: once clients can start streams, the handlers look for
        // both streams in the record.
        StateLock st;
        st->source_stream = source_stream;
        st->sink_stream = sink_stream;
    }

    // The order of the two calls is visible to clients, who see the source listed first.
    if (cs::Status s = device->add_stream(source_stream); s != cs::kOk)
        fatal("Quell-Stream " + std::to_string(s));
    if (cs::Status s = device->add_stream(sink_stream); s != cs::kOk)
        fatal("Sink-Stream " + std::to_string(s));
    if (cs::Status s = provider->add_device(device); s != cs::kOk)
        fatal("Gerät " + std::to_string(s));

    // Test and benchmark instances run beside the user's own camera: they never look for the
    // loopback device, whatever this machine has.
    cs::ServiceOptions options;
    // Only the variable's presence counts, so even an empty value turns the loopback off.
    options.use_loopback = std::getenv(kNoDeviceVariable) == nullptr;
    if (cs::Status s = provider->start_service(options); s != cs::kOk)
        fatal("Kamera-Dienst " + std::to_string(s));

    auto black_frames = core::spawn_named("kestrovane-black-frames", [] { black_frame_loop(); });
    if (!black_frames) fatal("Schwarzbild-Thread: " + black_frames.error().full_text());
    // The one thread this program gives up: it runs for the life of the process.
    static core::DetachBudget detached(1);
    if (!detached.detach(*black_frames)) fatal("Schwarzbild-Thread");

    cs::run_forever();
}

}  // namespace kestrovane::camera
