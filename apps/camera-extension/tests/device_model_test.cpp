/*
 * Checks what clients see of the camera: identity, formats, stream properties and the rules for
 * changing them. Each test starts its own camera program in a fresh runtime folder and talks to it
 * over the socket, so start values hold at the top of every test and changes cannot leak into the
 * next. Expected values are written out here instead of taken from the program's constants, so
 * changing a constant there makes a test fail.
 */
#include "camera_fixture.hpp"

namespace kestrovane::camera::testing {
namespace {

class DeviceModel : public ::testing::Test {
protected:
    // wait_ready has to come first, as open_camera tries to connect only once. A device id of 0
    // means none was found. A failed assertion here keeps the test body from running.
    void SetUp() override {
        process_.emplace(dir_.path());
        ASSERT_TRUE(process_->wait_ready()) << "kestrovane-camera did not come up";
        cam_ = open_camera(process_->socket());
        ASSERT_TRUE(cam_.client && cam_.device);
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a
    // failure the test goes on with whatever p holds.
    cs::StreamProperties props(cs::ObjectId stream) {
        cs::StreamProperties p;
        EXPECT_EQ(cam_.client->get_stream_properties(stream, p), cs::kOk);
        return p;
    }

    // Members are destroyed in reverse order: the connection closes, then the program ends, and
    // only then is the folder with its socket removed.
    RuntimeDir dir_;
    std::optional<CameraProcess> process_;
    Camera cam_;
};

TEST_F(DeviceModel, FixedIdentityOfDeviceAndStreams) {
    auto& c = *cam_.client;
    EXPECT_EQ(id_list(c, cs::kSystemObject, cs::property::kDevices).size(), 1u);
    EXPECT_EQ(text_property(c, cam_.device, cs::property::kDeviceUID),
              "3F7A9C21-6D4E-4B8A-A5C3-1E2F6B7D9A41");
    EXPECT_EQ(text_property(c, cam_.device, cs::property::kName), "Kestrovane Camera");
    EXPECT_EQ(text_property(c, cam_.device, cs::property::kModel), "Kestrovane Virtual Camera");
    EXPECT_EQ(text_property(c, cam_.device, cs::property::kManufacturer), "Kestrovane");
    EXPECT_EQ(u32_property(c, cam_.device, cs::property::kTransportType), 0x76697274u);
    // open_camera picked the two ids by their direction property, so comparing them by position
    // below really tests the order.
    auto streams = id_list(c, cam_.device, cs::property::kStreams);
    ASSERT_EQ(streams.size(), 2u);
    // Source first, then sink.
    EXPECT_EQ(streams[0], cam_.source);
    EXPECT_EQ(streams[1], cam_.sink);
    EXPECT_EQ(text_property(c, cam_.source, cs::property::kName), "Kestrovane Camera.Video");
    EXPECT_EQ(text_property(c, cam_.sink, cs::property::kName), "Kestrovane Camera.Sink");
}

TEST_F(DeviceModel, UnknownObjectsAndPropertiesAreErrors) {
    auto& c = *cam_.client;
    std::uint32_t size = 0;
    EXPECT_EQ(c.get_property_data_size(999999, cs::property::kName, size), cs::kBadObject);
    EXPECT_EQ(c.get_property_data_size(cam_.device, cs::fourcc("zzzz"), size),
              cs::kUnknownProperty);
    // The object and the selector both exist, but the UID belongs to the device and not to its
    // streams.
    EXPECT_EQ(c.get_property_data_size(cam_.source, cs::property::kDeviceUID, size),
              cs::kUnknownProperty);
    // A value larger than the room given is cut to the room.
    char two[2];
    // Receives the number of bytes written, here 2 of the name's 17. No terminator is added, hence
    // the explicit length when the string is built below.
    std::uint32_t used = 0;
    ASSERT_EQ(c.get_property_data(cam_.device, cs::property::kName, two, 2, used), cs::kOk);
    EXPECT_EQ(used, 2u);
    EXPECT_EQ(std::string(two, 2), "Ke");
}

TEST_F(DeviceModel, FourFormatsOnBothStreams) {
    for (cs::ObjectId stream : {cam_.source, cam_.sink}) {
        std::vector<cs::StreamFormat> formats;
        ASSERT_EQ(cam_.client->get_formats(stream, formats), cs::kOk);
        ASSERT_EQ(formats.size(), 4u);
        const std::pair<int, int> sizes[] = {{1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(formats[i].description->pixel_format, cs::kPixelFormat420f);
            EXPECT_EQ(formats[i].description->width, sizes[i].first);
            EXPECT_EQ(formats[i].description->height, sizes[i].second);
            // The maximum duration is the slowest rate, 30 frames a second; the minimum is the
            // fastest, 60.
            EXPECT_EQ(formats[i].max_frame_duration, cs::Time::make(1, 30));
            EXPECT_EQ(formats[i].min_frame_duration, cs::Time::make(1, 60));
        }
    }
}

TEST_F(DeviceModel, StreamPropertiesStartValuesAndSinkQueue) {
    auto source = props(cam_.source);
    auto sink = props(cam_.sink);
    EXPECT_EQ(source.active_format_index, 1u);
    EXPECT_EQ(source.frame_duration, cs::Time::make(1, 30));
    EXPECT_FALSE(source.sink_buffer_queue_size);
    EXPECT_FALSE(source.sink_buffers_required_for_startup);
    EXPECT_EQ(sink.active_format_index, 1u);
    EXPECT_EQ(sink.frame_duration, cs::Time::make(1, 30));
    EXPECT_EQ(sink.sink_buffer_queue_size, 2u);
    EXPECT_EQ(sink.sink_buffers_required_for_startup, 1u);

    std::shared_ptr<cs::BufferQueue> q;
    // The queue's capacity must match the size the sink reports above, and nothing has been fed
    // yet.
    ASSERT_EQ(cam_.client->copy_buffer_queue(cam_.sink, q), cs::kOk);
    EXPECT_EQ(q->capacity(), 2u);
    EXPECT_EQ(q->count(), 0u);
    // Only the sink hands out a queue.
    EXPECT_EQ(cam_.client->copy_buffer_queue(cam_.source, q), cs::kBadStream);
}

// The cases build on each other, so their order matters. From the start value 1 the index goes to
// 3, stays 3 when 4 is refused, goes to 0, stays 0 for 1000 and 0xFFFFFFFF, and ends at 2.
TEST_F(DeviceModel, FormatIndexRules) {
    struct Case {
        std::uint32_t set;
        std::uint32_t expect;
        bool through_sink;
    };
    // Refused values leave the index as it was; a change through either stream shows on both.
    for (Case c : {Case{3, 3, true}, Case{4, 3, true}, Case{0, 0, false}, Case{1000, 0, false},
                   Case{0xFFFFFFFF, 0, true}, Case{2, 2, false}}) {
        SCOPED_TRACE(c.set);
        cs::StreamProperties p;
        p.active_format_index = c.set;
        // Even a refused index answers kOk; only reading the property back shows whether it was
        // taken.
        EXPECT_EQ(cam_.client->set_stream_properties(c.through_sink ? cam_.sink : cam_.source, p),
                  cs::kOk);
        EXPECT_EQ(props(cam_.source).active_format_index, c.expect);
        EXPECT_EQ(props(cam_.sink).active_format_index, c.expect);
    }
}

// Also runs in sequence. The first case moves the duration from 1/30 to 1/60, so a refused value
// that fell back to the start value would be noticed.
TEST_F(DeviceModel, FrameDurationRules) {
    struct Case {
        cs::Time set;
        cs::Time expect;
    };
    const cs::Time sixty = cs::Time::make(1, 60);
    // About 29.97 frames a second, with a non-zero epoch so that losing that field would show.
    const cs::Time odd{1001, 30000, cs::Time::kValid, 7};
    const Case cases[] = {
        {sixty, sixty},
        {cs::Time::make(0, 60), sixty},   // value 0
        {cs::Time::make(-1, 30), sixty},  // negative
        {cs::Time::make(1, 0), sixty},    // timescale 0
        {cs::Time::make(1, -30), sixty},  // negative timescale
        {odd, odd},                       // the whole time is kept, epoch and flags included
    };
    for (const auto& c : cases) {
        cs::StreamProperties p;
        p.frame_duration = c.set;
        EXPECT_EQ(cam_.client->set_stream_properties(cam_.sink, p), cs::kOk);
        EXPECT_EQ(props(cam_.source).frame_duration, c.expect);
        EXPECT_EQ(props(cam_.sink).frame_duration, c.expect);
    }
}

TEST_F(DeviceModel, SameIdentityAtEveryStart) {
    auto uid = text_property(*cam_.client, cam_.device, cs::property::kDeviceUID);
    cs::StreamProperties p;
    // Differs from the start value 1; otherwise the last check could not tell a fresh state from a
    // kept one.
    p.active_format_index = 3;
    cam_.client->set_stream_properties(cam_.sink, p);
    cam_ = {};
    // Returns only after the old program has been reaped, so the two runs do not overlap; a second
    // instance on a socket still being served would end itself.
    process_.reset();
    process_.emplace(dir_.path());
    ASSERT_TRUE(process_->wait_ready());
    cam_ = open_camera(process_->socket());
    EXPECT_EQ(text_property(*cam_.client, cam_.device, cs::property::kDeviceUID), uid);
    EXPECT_EQ(text_property(*cam_.client, cam_.sink, cs::property::kName),
              "Kestrovane Camera.Sink");
    // Nothing carries over from the earlier run.
    EXPECT_EQ(props(cam_.sink).active_format_index, 1u);
}

// Both programs share one runtime folder and therefore one socket path.
TEST_F(DeviceModel, SecondInstanceOnTheSameSocketEndsAndTheFirstKeepsServing) {
    CameraProcess second(dir_.path());
    bool ended = false;
    // Polls for up to 200 x 50 ms, about 10 seconds. alive() also reaps the ended child, so the
    // destructor of second then has nothing left to do.
    for (int i = 0; i < 200 && !ended; ++i) {
        ended = !second.alive();
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(process_->alive());
    // A new connection, unlike the open one in cam_, proves that the socket path still leads to a
    // working program after the second instance has gone.
    Camera again = open_camera(process_->socket());
    EXPECT_TRUE(again.device);
}

}  // namespace
}  // namespace kestrovane::camera::testing
