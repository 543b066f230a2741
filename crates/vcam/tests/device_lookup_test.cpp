// Device lookup and sink choice against a camera service that publishes devices of our making.

#include "camera_process.hpp"

#include <kestrovane/camera_service/extension.hpp>
#include <kestrovane/vcam/virtual_camera.hpp>

#include <gtest/gtest.h>

namespace kestrovane::vcam::testing {
namespace {

// Lets every client connect and offers no properties, so the outcome of a test depends on the
// devices and streams alone.
class PlainProvider : public cs::ProviderSource {
public:
    bool connect_client(const cs::ClientRef&) override { return true; }
    void disconnect_client(const cs::ClientRef&) override {}
    std::set<cs::ProviderPropertyKey> available_properties() override { return {}; }
    cs::ProviderProperties provider_properties(const std::set<cs::ProviderPropertyKey>&) override {
        return {};
    }
    bool set_provider_properties(const cs::ProviderProperties&) override { return true; }
};

class PlainDevice : public cs::DeviceSource {
public:
    std::set<cs::DevicePropertyKey> available_properties() override { return {}; }
    cs::DeviceProperties device_properties(const std::set<cs::DevicePropertyKey>&) override {
        return {};
    }
    bool set_device_properties(const cs::DeviceProperties&) override { return true; }
};

// Every stream takes frames (it has a queue size), whatever its direction says, unless told
// otherwise; starting it can be made to fail.
class PlainStream : public cs::StreamSource {
public:
    PlainStream(bool has_queue, bool starts) : has_queue_(has_queue), starts_(starts) {}
    // An empty list is enough here: connect() opens the queue and starts the stream, and these
    // tests send no frame.
    std::vector<cs::StreamFormat> formats() override { return {}; }
    cs::StreamPropertySet available_properties() override {
        return {cs::StreamPropertyKey::SinkBufferQueueSize};
    }
    cs::StreamProperties stream_properties(const cs::StreamPropertySet&) override {
        cs::StreamProperties p;
        // Without a queue size the key is still listed as available but has no value; the client's
        // request for the queue then fails with kBadStream.
        if (has_queue_) p.sink_buffer_queue_size = 2;
        return p;
    }
    bool set_stream_properties(const cs::StreamProperties&) override { return true; }
    bool authorized_to_start_stream_for_client(const cs::ClientRef&) override { return true; }
    // False reaches the connecting client as kUnspecified.
    bool start_stream() override { return starts_; }
    bool stop_stream() override { return true; }

private:
    bool has_queue_, starts_;
};

// One device to publish. The two flags apply to all of its streams, and their defaults let a case
// name just the uid, name and directions.
struct DeviceSpec {
    std::string uid;
    std::string name;
    std::vector<cs::StreamDirection> streams;
    bool has_queue = true;
    bool starts = true;
};

// A service publishing the given devices on this process's runtime folder.
struct FakeService {
    // Publishes the devices in the order of specs and starts the service last, so a lookup never
    // sees a half-built list. Failures use EXPECT because ASSERT returns from the function, which
    // a constructor does not allow.
    explicit FakeService(const std::vector<DeviceSpec>& specs) {
        provider = cs::Provider::create(std::make_shared<PlainProvider>());
        // Counts across all devices, not per device, so no two streams of a service share a UUID.
        int n = 0;
        for (const auto& spec : specs) {
            std::shared_ptr<cs::Device> d;
            EXPECT_EQ(cs::Device::create(spec.name, spec.uid, std::nullopt,
                                         std::make_shared<PlainDevice>(), d),
                      cs::kOk);
            for (auto dir : spec.streams) {
                std::shared_ptr<cs::Stream> s;
                char uuid[40];
                // The third stream gets 00000000-0000-0000-0000-000000000003: 36 characters and
                // the terminator, which fit the 40 bytes.
                std::snprintf(uuid, sizeof uuid, "00000000-0000-0000-0000-%012d", ++n);
                EXPECT_EQ(cs::Stream::create(
                              "s", uuid, dir, cs::ClockType::HostTime,
                              std::make_shared<PlainStream>(spec.has_queue, spec.starts), s),
                          cs::kOk);
                d->add_stream(s);
            }
            // Kept in the order of specs, so a test can turn an expected index into the id given
            // at run time.
            devices.push_back(d);
            provider->add_device(d);
        }
        cs::ServiceOptions options;
        options.use_loopback = false;
        EXPECT_EQ(provider->start_service(options), cs::kOk);
    }
    ~FakeService() { provider->stop_service(); }
    std::shared_ptr<cs::Provider> provider;
    std::vector<std::shared_ptr<cs::Device>> devices;
};

using Dir = cs::StreamDirection;
// kUpper and kLower are kDeviceUid in either case; kOther differs from it, so a device with kOther
// can be found by its name only.
const std::string kUpper = "3F7A9C21-6D4E-4B8A-A5C3-1E2F6B7D9A41";
const std::string kLower = "3f7a9c21-6d4e-4b8a-a5c3-1e2f6b7d9a41";
const std::string kOther = "11111111-2222-3333-4444-555555555555";

TEST(DeviceLookup, MatchesTheUidInEitherCaseOrTheExactName) {
    struct Case {
        const char* what;
        std::vector<DeviceSpec> devices;
        int expect;  // index of the device found, -1 for none
    };
    // The uid is compared with A to Z folded to lower case, the name byte by byte. In the last
    // case device 0 matches by name and device 1 by uid as well: both checks run on one device
    // before the next is looked at, so the result is 0.
    const Case cases[] = {
        {"upper-case uid", {{kOther, "Webcam", {}}, {kUpper, "Whatever", {}}}, 1},
        {"lower-case uid", {{kLower, "Whatever", {}}}, 0},
        {"mixed-case uid", {{"3F7a9C21-6d4E-4B8A-a5c3-1E2F6B7D9A41", "x", {}}}, 0},
        {"name with another uid", {{kOther, "Kestrovane Camera", {}}}, 0},
        {"name differs in one letter's case", {{kOther, "Kestrovane camera", {}}}, -1},
        {"name with a trailing space", {{kOther, "Kestrovane Camera ", {}}}, -1},
        {"no devices", {}, -1},
        {"first match wins",
         {{kOther, "Kestrovane Camera", {}}, {kUpper, "Kestrovane Camera", {}}},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the service, so it is destroyed after it and the folder outlasts the
        // service that runs in it.
        ScopedRuntimeDir dir;
        FakeService service(c.devices);
        auto found = find_camera_device();
        if (c.expect < 0) {
            EXPECT_FALSE(found);
        } else {
            ASSERT_TRUE(found);
            EXPECT_EQ(*found, service.devices[static_cast<std::size_t>(c.expect)]->id());
        }
    }
}

// connect() takes the first stream whose direction reads as sink, wherever it stands, and
// otherwise streams[1]. Three sources therefore give index 1, while a single source has no second
// stream to fall back on and gives the error.
TEST(DeviceLookup, SinkIsTheStreamWithSinkDirectionElseTheSecond) {
    struct Case {
        const char* what;
        std::vector<Dir> streams;
        int sink;  // index of the stream used, -1 for the error
    };
    const Case cases[] = {
        {"source then sink", {Dir::Source, Dir::Sink}, 1},
        {"sink first", {Dir::Sink, Dir::Source}, 0},
        {"two sources: the second", {Dir::Source, Dir::Source}, 1},
        {"three sources: the second", {Dir::Source, Dir::Source, Dir::Source}, 1},
        {"one source", {Dir::Source}, -1},
        {"no streams", {}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedRuntimeDir dir;
        FakeService service({{kUpper, "Kestrovane Camera", c.streams}});
        auto cam = VirtualCamera::connect();
        if (c.sink < 0) {
            ASSERT_FALSE(cam);
            EXPECT_EQ(cam.error().full_text(), "Sink-Stream fehlt");
        } else {
            ASSERT_TRUE(cam) << cam.error().full_text();
            EXPECT_EQ(cam->stream(),
                      service.devices[0]->streams()[static_cast<std::size_t>(c.sink)]->id());
        }
    }
}

// connect() asks for the queue before it starts the stream, so each block breaks one step and
// expects that step's message with its status.
TEST(DeviceLookup, QueueAndStartFailuresCarryTheStatus) {
    ScopedRuntimeDir dir;
    {
        // The fallback stream has no queue to hand out.
        FakeService service(
            {{kUpper, "Kestrovane Camera", {Dir::Source, Dir::Source}, false, true}});
        auto cam = VirtualCamera::connect();
        ASSERT_FALSE(cam);
        EXPECT_EQ(cam.error().full_text(),
                  "Sink-Queue nicht verfügbar (" + std::to_string(cs::kBadStream) + ")");
    }
    {
        // The queue is there this time, so connect() gets as far as the start. The first service
        // was stopped at the end of its block, which leaves the shared folder free for this one.
        FakeService service({{kUpper, "Kestrovane Camera", {Dir::Source, Dir::Sink}, true, false}});
        auto cam = VirtualCamera::connect();
        ASSERT_FALSE(cam);
        EXPECT_EQ(cam.error().full_text(),
                  "Sink-Stream startet nicht (" + std::to_string(cs::kUnspecified) + ")");
    }
}

// The first connection has to stay alive through the second attempt, since dropping it would stop
// the sink stream. The second still gets past the queue step and is turned away at the start with
// kBusy.
TEST(DeviceLookup, SecondFeedIsRefusedWhileTheFirstRuns) {
    ScopedRuntimeDir dir;
    FakeService service({{kUpper, "Kestrovane Camera", {Dir::Source, Dir::Sink}}});
    auto first = VirtualCamera::connect();
    ASSERT_TRUE(first) << first.error().full_text();
    auto second = VirtualCamera::connect();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().full_text(),
              "Sink-Stream startet nicht (" + std::to_string(cs::kBusy) + ")");
}

// Covers both ways a lookup can fail, a selector the object does not know and an object that does
// not exist; each gives an empty answer, not an error.
TEST(DeviceLookup, PropertyHelpersAnswerNothingOnErrors) {
    ScopedRuntimeDir dir;
    FakeService service({{kUpper, "Kestrovane Camera", {Dir::Source, Dir::Sink}}});
    const auto device = service.devices[0]->id();
    EXPECT_EQ(cmio_string_property(device, cs::property::kName), "Kestrovane Camera");
    // The uid comes back in the case it was published in, which is why the device search has to
    // fold it.
    EXPECT_EQ(cmio_string_property(device, cs::property::kDeviceUID), kUpper);
    EXPECT_FALSE(cmio_string_property(device, cs::fourcc("nope")));
    EXPECT_FALSE(cmio_string_property(424242, cs::property::kName));
    // Ids are four bytes each, so two streams make 8 bytes and the helper returns 8 / 4 = 2
    // entries.
    EXPECT_EQ(cmio_id_list_property(device, cs::property::kStreams).size(), 2u);
    EXPECT_TRUE(cmio_id_list_property(424242, cs::property::kStreams).empty());
    EXPECT_TRUE(cmio_id_list_property(cs::kSystemObject, cs::fourcc("nope")).empty());
}

}  // namespace
}  // namespace kestrovane::vcam::testing
