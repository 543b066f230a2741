// The answers to client requests, run on the I/O thread: properties, stream properties and
// formats, the sink's buffer queue, starting and stopping streams, and enqueued frames.

#include "log.hpp"
#include "service_core.hpp"

#include <algorithm>

namespace kestrovane::camera_service::detail {

namespace {

// Format entries an answer holds at most, so that it fits one message.
constexpr std::size_t kMaxFormats = 32;

}  // namespace

// A false returned from here directly means the message breaks the protocol: wrong payload size, a
// descriptor on something other than a frame, or an unknown type. A well-formed request that
// cannot be served is answered with an error status instead, and the result of sending that answer
// is passed on.
bool ServiceCore::handle(const std::shared_ptr<Session>& session, wire::Message& msg) {
    using namespace wire;
    const auto type = msg.header.type;
    const auto req = msg.header.request;
    if (type == Enqueue) return handle_enqueue(session, msg);
    if (msg.fd) return false;  // descriptors only come with frames
    switch (type) {
        case GetPropertySize:
        case GetProperty: {
            PropertyRequest pr{};
            // The payload must have exactly the size of the struct; trailing bytes are refused as
            // well as missing ones. The other requests keep the same rule.
            if (!read_at(msg.payload, 0, pr) || msg.payload.size() != sizeof pr) return false;
            std::vector<std::uint8_t> value;
            Status st = property_value(pr.object, pr.selector, value);
            std::vector<std::uint8_t> body;
            if (type == GetPropertySize) {
                // The size is that of the whole value, before any cut, so a client can learn how
                // much capacity to ask for.
                wire::append(body, static_cast<std::uint32_t>(value.size()));
            } else {
                // The room left in one message after both headers and the count. The value is cut
                // to the smallest of its own size, the client's capacity and this room, and the
                // count in front says how many bytes really follow: a 50-byte value asked for with
                // capacity 20 gives a count of 20.
                std::size_t room =
                    kMaxMessage - sizeof(Header) - sizeof(ReplyHead) - sizeof(std::uint32_t);
                std::size_t used = std::min<std::size_t>({value.size(), pr.capacity, room});
                wire::append(body, static_cast<std::uint32_t>(used));
                body.insert(body.end(), value.begin(),
                            value.begin() + static_cast<std::ptrdiff_t>(used));
            }
            // An error goes out with an empty body, so a count built from a failed lookup is
            // dropped here.
            return reply(*session, req, st, st == kOk ? body : std::vector<std::uint8_t>{});
        }
        case wire::GetStreamProperties: {
            std::uint32_t id;
            if (!read_at(msg.payload, 0, id) || msg.payload.size() != sizeof id) return false;
            Stream* s = find_stream(id);
            if (!s) return reply(*session, req, kBadStream);
            // The source is asked just for the properties it says it has. A flag is set for each
            // one it returned; fields without their flag stay zero and carry no meaning.
            auto props = s->source()->stream_properties(s->source()->available_properties());
            WireStreamProperties w{};
            w.stream = id;
            if (props.active_format_index)
                w.flags |= HasIndex, w.active_format_index = *props.active_format_index;
            if (props.frame_duration)
                w.flags |= HasDuration, w.frame_duration = to_wire(*props.frame_duration);
            if (props.sink_buffer_queue_size)
                w.flags |= HasQueueSize, w.sink_buffer_queue_size = *props.sink_buffer_queue_size;
            if (props.sink_buffers_required_for_startup)
                w.flags |= HasRequired,
                    w.sink_buffers_required_for_startup = *props.sink_buffers_required_for_startup;
            std::vector<std::uint8_t> body;
            wire::append(body, w);
            return reply(*session, req, kOk, body);
        }
        case wire::SetStreamProperties: {
            WireStreamProperties w{};
            if (!read_at(msg.payload, 0, w) || msg.payload.size() != sizeof w) return false;
            Stream* s = find_stream(w.stream);
            if (!s) return reply(*session, req, kBadStream);
            StreamProperties props;
            // A client can change the format index and the frame duration; the queue fields of the
            // same struct are not passed on to the source.
            if (w.flags & HasIndex) props.active_format_index = w.active_format_index;
            if (w.flags & HasDuration) props.frame_duration = from_wire(w.frame_duration);
            bool ok = s->source()->set_stream_properties(props);
            return reply(*session, req, ok ? kOk : kIllegalOperation);
        }
        case wire::GetFormats: {
            std::uint32_t id;
            if (!read_at(msg.payload, 0, id) || msg.payload.size() != sizeof id) return false;
            Stream* s = find_stream(id);
            if (!s) return reply(*session, req, kBadStream);
            auto formats = s->source()->formats();
            std::vector<std::uint8_t> body;
            // With 40 formats the answer carries a count of 32 and the first 32 entries, in the
            // source's order.
            std::uint32_t n = static_cast<std::uint32_t>(std::min(formats.size(), kMaxFormats));
            wire::append(body, n);
            for (std::uint32_t i = 0; i < n; ++i) {
                const auto& f = formats[i];
                WireFormat wf{};
                // A format without a description still gets its entry, with pixel format and size
                // zero, so that positions in the answer match the source's list.
                if (f.description) {
                    wf.pixel_format = f.description->pixel_format;
                    wf.width = f.description->width;
                    wf.height = f.description->height;
                }
                wf.max_frame_duration = to_wire(f.max_frame_duration);
                wf.min_frame_duration = to_wire(f.min_frame_duration);
                wire::append(body, wf);
            }
            return reply(*session, req, kOk, body);
        }
        case wire::CopyBufferQueue: {
            std::uint32_t id;
            if (!read_at(msg.payload, 0, id) || msg.payload.size() != sizeof id) return false;
            Stream* s = find_stream(id);
            if (!s) return reply(*session, req, kBadStream);
            // A stream takes frames when it is a sink or its source gives it a queue size.
            auto props = s->source()->stream_properties({StreamPropertyKey::SinkBufferQueueSize});
            if (s->direction() != StreamDirection::Sink && !props.sink_buffer_queue_size)
                return reply(*session, req, kBadStream);
            // A sink whose source names no queue size gets 2. A given size is held between 1 and
            // 64, so 0 becomes 1 and 100 becomes 64.
            std::uint32_t cap =
                std::clamp<std::uint32_t>(props.sink_buffer_queue_size.value_or(2), 1, 64);
            {
                std::lock_guard lock(mutex_);
                // This entry is what opens the queue: handle_enqueue refuses frames for a stream
                // without one. Asking again replaces the capacity and leaves frames already queued
                // in place.
                session->capacity[id] = cap;
            }
            std::vector<std::uint8_t> body;
            wire::append(body, cap);
            return reply(*session, req, kOk, body);
        }
        case wire::StartStream:
        case wire::StopStream: {
            StreamRequest sr{};
            if (!read_at(msg.payload, 0, sr) || msg.payload.size() != sizeof sr) return false;
            Status st;
            if (type == wire::StartStream) {
                st = start_stream(session, sr.device, sr.stream);
            } else {
                Device* d = find_device(sr.device);
                st = d ? stop_stream(session->id, sr.stream) : kBadObject;
            }
            return reply(*session, req, st);
        }
        default:
            return false;
    }
}

// Takes one frame from a client, wraps its memory as a sample buffer and puts it into the
// session's queue for that stream. No reply is sent for an accepted frame. A refused one comes
// back as a Dequeued message with its status, and the result is still true, because a bad frame is
// not a breach of protocol; just a wrong payload size is.
bool ServiceCore::handle_enqueue(const std::shared_ptr<Session>& session, wire::Message& msg) {
    wire::EnqueueMessage m{};
    if (!wire::read_at(msg.payload, 0, m) || msg.payload.size() != sizeof m) return false;
    auto refuse = [&](Status st, const char* what) {
        // The counter is shared by all streams and reasons of a session, so a client that keeps
        // sending bad frames fills the log with five lines at most.
        if (session->warnings++ < 5)
            service_log()->warn("Kamera-Dienst: Bild von Client {} verworfen: {}", session->id,
                                what);
        wire::DequeuedMessage d{m.stream, st};
        send_to(*session, wire::Dequeued, 0, &d, sizeof d, -1, true);
        return true;
    };
    if (!find_stream(m.stream)) return refuse(kBadStream, "kein Stream");
    {
        // The client must have sent CopyBufferQueue for this stream first. The lock is dropped
        // again before the frame is wrapped, so that work holds up nobody waiting for mutex_.
        std::lock_guard lock(mutex_);
        if (!session->capacity.count(m.stream))
            return refuse(kIllegalOperation, "Warteschlange nicht geöffnet");
    }
    if (!msg.fd) return refuse(kInvalidArgument, "kein Speicher");
    ImageBufferRef image;
    // The descriptor is handed over here, so msg.fd must not be used after this line.
    if (ImageBuffer::wrap(std::move(msg.fd), wire::from_wire(m.layout), image) != kOk)
        return refuse(kInvalidArgument, "Speicher passt nicht zum Bild");
    FormatDescriptionRef format;
    if (format_description_create(image->pixel_format(), image->width(), image->height(), format) !=
        kOk)
        return refuse(kInvalidArgument, "Format");
    SampleBufferRef sample;
    SampleTiming timing{wire::from_wire(m.duration), wire::from_wire(m.presentation),
                        wire::from_wire(m.decode)};
    if (SampleBuffer::create_ready_with_image_buffer(image, format, timing, sample) != kOk)
        return refuse(kInvalidArgument, "Sample-Buffer");
    {
        std::lock_guard lock(mutex_);
        auto& q = session->queued[m.stream];
        // With a capacity of 2 the third waiting frame is refused; the older ones stay, none is
        // pushed out. Size and capacity are read under the same lock as the push, so the limit
        // holds even if the queue changed while the frame was being wrapped.
        if (q.size() < session->capacity[m.stream]) {
            q.push_back(std::move(sample));
            return true;
        }
    }
    // Reached after the lock's block has ended, so logging and sending happen without mutex_.
    return refuse(kQueueFull, "Warteschlange voll");
}

// Resolves the object as the system object, then as a device, then as a stream. Devices and
// streams draw their ids from one counter, so an id cannot match both. An id found nowhere gives
// kBadObject, a known object without the property kUnknownProperty. Text is written without a
// terminating zero; its length is the size of out.
Status ServiceCore::property_value(ObjectId object, Selector selector,
                                   std::vector<std::uint8_t>& out) {
    out.clear();
    auto put_text = [&](const std::string& s) { out.assign(s.begin(), s.end()); };
    if (object == kSystemObject) {
        if (selector != property::kDevices) return kUnknownProperty;
        // A list is just the ids one after another. Without devices it is empty and still kOk.
        for (auto& d : devices_) wire::append(out, d->id());
        return kOk;
    }
    if (Device* d = find_device(object)) {
        switch (selector) {
            case property::kDeviceUID:
                put_text(d->uuid());
                return kOk;
            case property::kName:
                put_text(d->name());
                return kOk;
            case property::kStreams:
                for (auto& s : d->streams()) wire::append(out, s->id());
                return kOk;
            case property::kTransportType: {
                // Asked of the source on each request, so nothing is cached here; a source that
                // leaves the value out makes the property unknown.
                auto props = d->source()->device_properties({DevicePropertyKey::TransportType});
                if (!props.transport_type) return kUnknownProperty;
                wire::append(out, *props.transport_type);
                return kOk;
            }
            case property::kModel: {
                auto props = d->source()->device_properties({DevicePropertyKey::Model});
                if (!props.model) return kUnknownProperty;
                put_text(*props.model);
                return kOk;
            }
            case property::kManufacturer: {
                // The manufacturer belongs to the provider, so each device reports the same one.
                auto props = provider_->provider_properties({ProviderPropertyKey::Manufacturer});
                if (!props.manufacturer) return kUnknownProperty;
                put_text(*props.manufacturer);
                return kOk;
            }
            default:
                return kUnknownProperty;
        }
    }
    if (Stream* s = find_stream(object)) {
        switch (selector) {
            case property::kDirection:
                wire::append(out, static_cast<std::uint32_t>(s->direction()));
                return kOk;
            case property::kName:
                put_text(s->name());
                return kOk;
            default:
                return kUnknownProperty;
        }
    }
    return kBadObject;
}

// Adds the session to the stream's set of starters. The source itself is started for the first of
// them, and later ones join the running stream; stop_stream is the counterpart.
Status ServiceCore::start_stream(const std::shared_ptr<Session>& session, ObjectId device_id,
                                 ObjectId stream_id) {
    Device* device = find_device(device_id);
    if (!device) return kBadObject;
    std::shared_ptr<Stream> stream;
    // The search stays within the given device, so a stream of another device gives kBadStream.
    // The shared pointer keeps the stream alive through the calls below.
    for (auto& s : device->streams())
        if (s->id() == stream_id) stream = s;
    if (!stream) return kBadStream;
    bool first;
    {
        std::lock_guard lock(mutex_);
        auto& set = starters_[stream_id];
        // A repeated start by the same session succeeds without doing anything. This comes before
        // the sink check, or a sink's own feeder would be told kBusy.
        if (set.count(session->id)) return kOk;
        // One feeder at a time: two clients writing into one sink would interleave their frames.
        if (stream->direction() == StreamDirection::Sink && !set.empty()) return kBusy;
        first = set.empty();
    }
    // The source is called with mutex_ released, so a slow one does not block others that need the
    // lock. Authorization is asked of later starters too, not just the first.
    if (!stream->source()->authorized_to_start_stream_for_client(session->client))
        return kIllegalOperation;
    if (first && !stream->source()->start_stream()) return kUnspecified;
    std::lock_guard lock(mutex_);
    // Entered after the source has agreed and started, so a refused or failed start leaves no
    // starter behind and the next attempt counts as the first again.
    starters_[stream_id].insert(session->id);
    return kOk;
}

Status ServiceCore::stop_stream(std::uint64_t starter, ObjectId stream_id) {
    Stream* stream = find_stream(stream_id);
    if (!stream) return kBadStream;
    bool last;
    {
        std::lock_guard lock(mutex_);
        auto it = starters_.find(stream_id);
        // A starter that is not in the set has nothing to stop, which counts as success. Returning
        // here also keeps a second stop from reaching the source again.
        if (it == starters_.end() || !it->second.erase(starter)) return kOk;
        // With starters 3 and 7, a stop by 3 leaves the source running and the following stop by 7
        // ends it. The empty set stays in the map and makes the next start the first one.
        last = it->second.empty();
    }
    if (last) stream->source()->stop_stream();
    return kOk;
}

// Searches the streams of all devices. The pointer does not own the stream, so it is good only
// while the device holds it; a device's list cannot grow once it is attached to a provider.
Stream* ServiceCore::find_stream(ObjectId id) {
    for (auto& d : devices_)
        for (auto& s : d->streams_)
            if (s->id() == id) return s.get();
    return nullptr;
}

Device* ServiceCore::find_device(ObjectId id) {
    for (auto& d : devices_)
        if (d->id() == id) return d.get();
    return nullptr;
}

}  // namespace kestrovane::camera_service::detail
