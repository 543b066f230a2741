// Clients that misbehave on purpose while a steady feed runs: the viewer of the source must keep
// getting the fed pictures at their rate, with next to no black in between.

#include "camera_fixture.hpp"
#include "raw_wire.hpp"

#include <kestrovane/core/thread.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>

#include <atomic>
#include <fstream>

namespace kestrovane::camera::testing {
namespace {

constexpr auto kFeedPeriod = 33ms;
// How long one huge picture may take to be scaled and shown: a sanitizer slows the scaling of an
// 8192 × 8192 frame by an order of magnitude, more on a busy machine.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto kHugeFrameLimit = 60s;
#else
constexpr auto kHugeFrameLimit = 5s;
#endif

// A memfd of `size` bytes, sealed against shrinking and growing, never written: all hole.
core::UniqueFd sealed_memfd(std::uint64_t size) {
    core::UniqueFd fd(::memfd_create("hostile", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd || ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return {};
    ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
    return fd;
}

// Reads and throws away whatever the service sent, so that only the behaviour under test shows.
void drain(int sock) {
    std::uint8_t buf[4096];
    while (::recv(sock, buf, sizeof buf, MSG_DONTWAIT) > 0) {}
}

std::vector<std::uint8_t> property_size_request() {
    auto req = header(1, 16);
    put<std::uint32_t>(req, cs::kSystemObject);
    put<std::uint32_t>(req, cs::fourcc("dev#"));
    put<std::uint64_t>(req, 0);
    return req;
}

std::vector<std::uint8_t> copy_queue_request(cs::ObjectId sink) {
    auto req = header(6, 4);
    put<std::uint32_t>(req, sink);
    return req;
}

// True while the service still holds the connection open.
bool still_open(int sock) {
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return true;
    if (p.revents & (POLLHUP | POLLERR)) return false;
    std::uint8_t b;
    return ::recv(sock, &b, 1, MSG_PEEK | MSG_DONTWAIT) != 0;
}

using Hostile = std::function<void(const std::filesystem::path& socket, cs::ObjectId sink,
                                   std::stop_token stop)>;

// Asks without end and never reads an answer; connects again whenever it is dropped.
void slow_reader(const std::filesystem::path& socket, cs::ObjectId, std::stop_token stop) {
    const auto req = property_size_request();
    while (!stop.stop_requested()) {
        core::UniqueFd s = raw_connect(socket);
        while (s && !stop.stop_requested()) {
            int r = send_raw(s.get(), req, -1, MSG_DONTWAIT);
            if (r == -EAGAIN)
                std::this_thread::sleep_for(1ms);
            else if (r != 0)
                break;
        }
        std::this_thread::sleep_for(1ms);
    }
}

// Connects, fires a burst of requests, holds the line a while without reading, hangs up, and
// again.
void reconnect_loop(const std::filesystem::path& socket, cs::ObjectId, std::stop_token stop) {
    const auto req = property_size_request();
    while (!stop.stop_requested()) {
        core::UniqueFd s = raw_connect(socket);
        for (int i = 0; s && i < 200; ++i)
            if (send_raw(s.get(), req, -1, MSG_DONTWAIT) != 0) break;
        std::this_thread::sleep_for(600ms);
    }
}

// Seventy connections that never say a word, each replaced as soon as the service drops it.
void idle_crowd(const std::filesystem::path& socket, cs::ObjectId, std::stop_token stop) {
    std::vector<core::UniqueFd> crowd(70);
    while (!stop.stop_requested()) {
        for (auto& s : crowd)
            if (!s || !still_open(s.get())) s = raw_connect(socket);
        std::this_thread::sleep_for(50ms);
    }
}

// Frames on a queue of its own: each memfd is enqueued while it may still shrink, then shrunk
// and sealed; a write-only descriptor of a good memfd; an 8192 × 8192 frame that is all hole.
void bad_memory(const std::filesystem::path& socket, cs::ObjectId sink, std::stop_token stop) {
    const auto layout = cs::ImageLayout::nv12(1920, 1080);
    const auto huge = cs::ImageLayout::nv12(8192, 8192);
    while (!stop.stop_requested()) {
        core::UniqueFd s = raw_connect(socket);
        if (!s) continue;
        send_raw(s.get(), copy_queue_request(sink));
        for (int i = 0; i < 50 && !stop.stop_requested() && still_open(s.get()); ++i) {
            core::UniqueFd m(::memfd_create("shrinking", MFD_CLOEXEC | MFD_ALLOW_SEALING));
            ::ftruncate(m.get(), static_cast<off_t>(layout.size));
            send_raw(s.get(), enqueue_message(sink, 1920, 1080, layout.size), m.get());
            ::ftruncate(m.get(), 4096);
            ::fcntl(m.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);

            core::UniqueFd good = sealed_memfd(layout.size);
            const std::string self = "/proc/self/fd/" + std::to_string(good.get());
            core::UniqueFd write_only(::open(self.c_str(), O_WRONLY | O_CLOEXEC));
            send_raw(s.get(), enqueue_message(sink, 1920, 1080, layout.size), write_only.get());

            core::UniqueFd sparse = sealed_memfd(huge.size);
            send_raw(s.get(), enqueue_message(sink, 8192, 8192, huge.size), sparse.get());
            drain(s.get());
            std::this_thread::sleep_for(5ms);
        }
    }
}

// What the viewer saw while the feed ran.
struct Watch {
    int fed = 0;
    int pictures = 0;
    int blacks = 0;
    std::chrono::milliseconds longest_gap{0};
};

class HostileClients : public ::testing::TestWithParam<std::pair<const char*, Hostile>> {
protected:
    void SetUp() override {
        process_.emplace(dir_.path());
        ASSERT_TRUE(process_->wait_ready()) << "kestrovane-camera did not come up";
        viewer_ = open_camera(process_->socket());
        ASSERT_TRUE(viewer_.source);
        ASSERT_EQ(viewer_.client->start_stream(viewer_.device, viewer_.source), cs::kOk);
    }

    // Feeds 1920 × 1080 pictures every 33 ms for `length` on a feed that connects while the
    // hostile client is already at it, and watches the viewer meanwhile.
    Watch feed_and_watch(std::chrono::milliseconds length) {
        Watch w;
        Camera feed = open_camera(process_->socket());
        EXPECT_TRUE(feed.sink) << "the feed could not get in";
        if (!feed.sink) return w;
        std::shared_ptr<cs::BufferQueue> q;
        EXPECT_EQ(feed.client->copy_buffer_queue(feed.sink, q), cs::kOk);
        EXPECT_EQ(start_sink(feed), cs::kOk);
        if (!q) return w;
        const auto img = pattern_frame(1920, 1080, 9);
        std::atomic<int> fed{0};
        auto feeder = core::spawn_named("test-feeder", [&](std::stop_token stop) {
            auto next = std::chrono::steady_clock::now();
            while (!stop.stop_requested()) {
                if (q->count() < q->capacity() && q->enqueue(make_sample(img)) == cs::kOk) ++fed;
                next += kFeedPeriod;
                std::this_thread::sleep_until(next);
            }
        });
        EXPECT_TRUE(feeder);
        // The window is measured on the service's send stamps, not on when this thread got to
        // each frame: a sanitized build reads the frames slower than they come, and frames that
        // waited in the viewer's socket would otherwise be counted in a window they were not
        // sent in. Counting starts with the first fed picture.
        // Generous: under TSan on a busy machine the first picture can take many seconds.
        auto first = next_frame_where(
            *viewer_.client, [](const cs::SourceFrame& f) { return !is_black(*f.image); }, 60s);
        EXPECT_TRUE(first);
        if (!first) return w;
        const int fed_before = fed;
        const auto start = std::chrono::nanoseconds(first->host_time_ns);
        const auto end = start + length;
        auto last = start;
        bool past_end = false;
        const auto give_up = std::chrono::steady_clock::now() + length + 10s;
        while (!past_end && std::chrono::steady_clock::now() < give_up) {
            auto f = viewer_.client->receive_frame(50ms);
            if (!f) continue;
            const auto sent = std::chrono::nanoseconds(f->host_time_ns);
            past_end = sent >= end;
            w.longest_gap = std::max(
                w.longest_gap,
                std::chrono::duration_cast<std::chrono::milliseconds>(std::min(sent, end) - last));
            last = sent;
            if (!past_end) (is_black(*f->image) ? w.blacks : w.pictures)++;
        }
        EXPECT_TRUE(past_end) << "the viewer got no frame sent after the window";
        if (feeder) *feeder = {};
        w.fed = fed - fed_before;
        feed.client->stop_stream(feed.device, feed.sink);
        return w;
    }

    RuntimeDir dir_;
    std::optional<CameraProcess> process_;
    Camera viewer_;
};

TEST_P(HostileClients, TheViewerKeepsTheFeedsRate) {
    // The sink's id is the same for every client: look it up before the hostile one starts.
    const cs::ObjectId sink = open_camera(process_->socket()).sink;
    ASSERT_TRUE(sink);
    auto hostile = core::spawn_named("test-hostile", [&](std::stop_token stop) {
        GetParam().second(process_->socket(), sink, stop);
    });
    ASSERT_TRUE(hostile);
    std::this_thread::sleep_for(300ms);  // let it get going before the feed comes

    const auto length = 3s;
    const Watch w = feed_and_watch(std::chrono::duration_cast<std::chrono::milliseconds>(length));
    *hostile = {};
    const int expected = static_cast<int>(length / kFeedPeriod);
    // Two-sided: the fed pictures show, and the viewer gets no more than the camera's own
    // cadence gives (a late feed is filled in with the last picture, so a slow machine may see
    // a few more pictures than were fed, never a flood).
    // How many the feed got in is the machine's business, so what shows is measured against
    // that, with a wide margin: a camera held up by the hostile client shows next to none.
    EXPECT_GT(w.fed, 0);
    EXPECT_GE(w.pictures, w.fed / 4) << "fed " << w.fed << ", black " << w.blacks;
    EXPECT_LE(w.pictures + w.blacks, expected * 3 / 2) << "fed " << w.fed;
    EXPECT_LE(w.blacks, 2);
    EXPECT_LT(w.longest_gap, 400ms) << "the viewer stood still";
    EXPECT_TRUE(process_->alive());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileClients,
    ::testing::Values(std::pair<const char*, Hostile>{"Nobody", [](auto&&...) {}},
                      std::pair<const char*, Hostile>{"SlowReader", slow_reader},
                      std::pair<const char*, Hostile>{"ReconnectLoop", reconnect_loop},
                      std::pair<const char*, Hostile>{"IdleCrowd", idle_crowd},
                      std::pair<const char*, Hostile>{"BadMemory", bad_memory}),
    [](const auto& info) { return std::string(info.param.first); });

std::uint64_t peak_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    std::uint64_t value = 0;
    while (in >> key) {
        if (key == "VmHWM:") {
            in >> value;
            return value;
        }
        in.ignore(256, '\n');
    }
    return 0;
}

// The feed itself sends 8192 × 8192 pictures whose memory is all hole: they are scaled to the
// active size and shown, and the service does not fill in each whole frame to read it.
TEST(SparseFeed, HugeSparseFramesAreScaledWithoutFillingThemIn) {
    RuntimeDir dir;
    CameraProcess process(dir.path());
    ASSERT_TRUE(process.wait_ready());
    Camera viewer = open_camera(process.socket());
    ASSERT_EQ(viewer.client->start_stream(viewer.device, viewer.source), cs::kOk);
    Camera feed = open_camera(process.socket());
    std::shared_ptr<cs::BufferQueue> q;
    ASSERT_EQ(feed.client->copy_buffer_queue(feed.sink, q), cs::kOk);
    ASSERT_EQ(start_sink(feed), cs::kOk);
    const std::uint64_t before = peak_kib(process.pid());

    const auto layout = cs::ImageLayout::nv12(8192, 8192);
    int sent = 0, shown = 0;
    for (int i = 0; i < 10; ++i) {
        cs::ImageBufferRef img;
        ASSERT_EQ(cs::ImageBuffer::wrap(sealed_memfd(layout.size), layout, img), cs::kOk);
        while (q->count() >= q->capacity()) std::this_thread::sleep_for(2ms);
        ASSERT_EQ(q->enqueue(make_sample(img)), cs::kOk);
        ++sent;
        img.reset();
        // An all-zero picture scales to Y 0, CbCr 0: not the black frame's CbCr 128.
        if (next_frame_where(
                *viewer.client,
                [](const cs::SourceFrame& f) {
                    return f.image->width() == 1920 && !is_black(*f.image);
                },
                kHugeFrameLimit))
            ++shown;
    }
    EXPECT_EQ(shown, sent);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory makes the peak meaningless";
#endif
    const std::uint64_t grown = peak_kib(process.pid()) - before;
    // A whole frame is 96 MiB; reading the rows a 1080-row scale samples needs about a third.
    EXPECT_LT(grown, 64u * 1024) << "peak grew by " << grown << " KiB";
}

// Every frame a viewer gets, fed or black, is memory it can read and never write.
TEST(ViewerDescriptors, AreReadOnly) {
    RuntimeDir dir;
    CameraProcess process(dir.path());
    ASSERT_TRUE(process.wait_ready());
    Camera viewer = open_camera(process.socket());
    ASSERT_EQ(viewer.client->start_stream(viewer.device, viewer.source), cs::kOk);
    Camera feed = open_camera(process.socket());
    std::shared_ptr<cs::BufferQueue> q;
    ASSERT_EQ(feed.client->copy_buffer_queue(feed.sink, q), cs::kOk);

    auto check = [](const cs::SourceFrame& f, const char* what) {
        SCOPED_TRACE(what);
        const int fd = f.image->fd();
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
        const auto size = static_cast<std::size_t>(f.image->layout().size);
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        EXPECT_EQ(p, MAP_FAILED);
        if (p != MAP_FAILED) ::munmap(p, size);
    };
    auto black = next_frame_where(*viewer.client,
                                  [](const cs::SourceFrame& f) { return is_black(*f.image); });
    ASSERT_TRUE(black);
    check(*black, "black frame");

    ASSERT_EQ(start_sink(feed), cs::kOk);
    for (auto [w, h] : {std::pair{1920, 1080}, {1280, 720}}) {
        auto img = pattern_frame(w, h, 3);
        catch_up(*viewer.client);
        ASSERT_EQ(q->enqueue(make_sample(img)), cs::kOk);
        auto f = next_frame_where(*viewer.client,
                                  [](const cs::SourceFrame& f) { return !is_black(*f.image); });
        ASSERT_TRUE(f);
        check(*f, w == 1920 ? "forwarded frame" : "scaled frame");
    }
}

// Every camera program the tests start carries the switch that keeps it off real devices.
TEST(TestInstances, NeverLookForARealDevice) {
    RuntimeDir dir;
    CameraProcess process(dir.path());
    ASSERT_TRUE(process.wait_ready());
    std::ifstream in("/proc/" + std::to_string(process.pid()) + "/environ");
    std::string entry;
    bool found = false;
    while (std::getline(in, entry, '\0'))
        if (entry == std::string(kNoDeviceVariable) + "=1") found = true;
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace kestrovane::camera::testing
