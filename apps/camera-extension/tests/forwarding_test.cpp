#include "camera_fixture.hpp"

#include <sys/stat.h>

#include <cmath>

namespace kestrovane::camera::testing {
namespace {

// The program's pauses, and how late a loaded machine (two cores busy with other work) may make
// it: enough to never fail there, too little to let a loop at a second's period or a delay two
// seconds too long pass. The stamps compared are the program's own, taken as it sends.
constexpr auto kTick = 33ms;
constexpr auto kSilence = 400ms;
constexpr auto kSchedulingSlack = 600ms;

std::chrono::nanoseconds between(const cs::SourceFrame& earlier, const cs::SourceFrame& later) {
    return std::chrono::nanoseconds(later.host_time_ns - earlier.host_time_ns);
}

class Forwarding : public ::testing::Test {
protected:
    void SetUp() override {
        process_.emplace(dir_.path());
        ASSERT_TRUE(process_->wait_ready()) << "kestrovane-camera did not come up";
        feed_ = open_camera(process_->socket());
        viewer_ = open_camera(process_->socket());
        ASSERT_TRUE(feed_.client && feed_.sink && viewer_.source);
    }

    // The desktop side: copy the sink queue and start the sink.
    std::shared_ptr<cs::BufferQueue> start_feed() {
        std::shared_ptr<cs::BufferQueue> q;
        EXPECT_EQ(feed_.client->copy_buffer_queue(feed_.sink, q), cs::kOk);
        EXPECT_EQ(start_sink(feed_), cs::kOk);
        return q;
    }

    // Enqueues when there is room, waiting for the program to take earlier frames; the viewer
    // catches up first, so that it has room for what this frame becomes.
    void feed(cs::BufferQueue& q, const cs::SampleBufferRef& s) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (q.count() >= q.capacity() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        catch_up(*viewer_.client);
        ASSERT_EQ(q.enqueue(s), cs::kOk);
    }

    void start_viewer() {
        ASSERT_EQ(viewer_.client->start_stream(viewer_.device, viewer_.source), cs::kOk);
    }

    std::optional<cs::SourceFrame> next_non_black(std::chrono::milliseconds limit = 10s) {
        return next_frame_where(
            *viewer_.client, [](const cs::SourceFrame& f) { return !is_black(*f.image); }, limit);
    }
    std::optional<cs::SourceFrame> next_black(std::chrono::milliseconds limit = 10s) {
        return next_frame_where(
            *viewer_.client, [](const cs::SourceFrame& f) { return is_black(*f.image); }, limit);
    }

    RuntimeDir dir_;
    std::optional<CameraProcess> process_;
    Camera feed_, viewer_;
};

TEST_F(Forwarding, FrameOfActiveSizeArrivesUnchangedWithoutCopyAndRestamped) {
    start_viewer();
    auto q = start_feed();
    for (std::uint32_t alignment : {64u, 4096u}) {  // tight rows, then rows padded to 4096 bytes
        SCOPED_TRACE(alignment);
        auto img = pattern_frame(1920, 1080, 3 + int(alignment), alignment);
        ASSERT_EQ(img->bytes_per_row(0), alignment == 64 ? 1920u : 4096u);
        const cs::Time sent_pts = cs::Time::make(12345, 600);
        const std::int64_t before = cs::time_to_nanoseconds(cs::host_time_now());
        feed(*q, make_sample(img, sent_pts));

        const auto want = tight_bytes(*img);
        auto f = next_frame_where(*viewer_.client, [&](const cs::SourceFrame& f) {
            return tight_bytes(*f.image) == want;
        });
        ASSERT_TRUE(f);
        EXPECT_EQ(f->image->bytes_per_row(0), img->bytes_per_row(0));
        EXPECT_EQ(f->image->width(), 1920);
        EXPECT_EQ(f->image->height(), 1080);
        EXPECT_EQ(tight_bytes(*f->image), tight_bytes(*img));
        // The very memory the feed sent, not a copy of it.
        struct stat a {
        }, b{};
        ASSERT_EQ(::fstat(img->fd(), &a), 0);
        ASSERT_EQ(::fstat(f->image->fd(), &b), 0);
        EXPECT_EQ(a.st_ino, b.st_ino);
        // Arriving timestamps are replaced by the host clock at sending.
        EXPECT_NE(f->timing.presentation, sent_pts);
        EXPECT_EQ(f->timing.presentation.timescale, 1'000'000'000);
        EXPECT_GE(f->timing.presentation.value, before);
        EXPECT_EQ(f->timing.duration, cs::Time::make(1, 30));
        EXPECT_FALSE(f->timing.decode.is_valid());
        EXPECT_EQ(static_cast<std::int64_t>(f->host_time_ns), f->timing.presentation.value);
    }
}

// Bilinear reference in floating point: whole picture onto whole picture, centres at +0.5.
double reference_sample(const cs::ImageBuffer& src, int plane, int channels, int sw, int sh, int dw,
                        int dh, int dx, int dy, int c) {
    auto pos = [](int d, int s, int dd) {
        double v = (d + 0.5) * s / dd - 0.5;
        return std::clamp(v, 0.0, double(s - 1));
    };
    double sx = pos(dx, sw, dw), sy = pos(dy, sh, dh);
    int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
    int x1 = std::min(x0 + 1, sw - 1), y1 = std::min(y0 + 1, sh - 1);
    double fx = sx - x0, fy = sy - y0;
    auto at = [&](int x, int y) {
        return double(src.plane(
            plane)[std::size_t(y) * src.bytes_per_row(plane) + std::size_t(x) * channels + c]);
    };
    double top = at(x0, y0) * (1 - fx) + at(x1, y0) * fx;
    double bottom = at(x0, y1) * (1 - fx) + at(x1, y1) * fx;
    return top * (1 - fy) + bottom * fy;
}

void expect_scaled(const cs::ImageBuffer& src, const cs::ImageBuffer& out) {
    int worst = 0;
    for (int p = 0; p < 2; ++p) {
        const int ch = p == 0 ? 1 : 2;
        const int sw = p == 0 ? src.width() : (src.width() + 1) / 2;
        const int sh = int(src.plane_height(p));
        const int dw = p == 0 ? out.width() : (out.width() + 1) / 2;
        const int dh = int(out.plane_height(p));
        for (int y = 0; y < dh; y += 7)
            for (int x = 0; x < dw; x += 5)
                for (int c = 0; c < ch; ++c) {
                    double want = reference_sample(src, p, ch, sw, sh, dw, dh, x, y, c);
                    int got = out.plane(
                        p)[std::size_t(y) * out.bytes_per_row(p) + std::size_t(x) * ch + c];
                    worst = std::max(worst, int(std::lround(std::fabs(got - want))));
                }
    }
    EXPECT_LE(worst, 2) << "largest difference from the bilinear reference";
}

// A smooth picture so that a wrong mapping (cropping, offset, edge handling) shows as large errors.
cs::ImageBufferRef gradient_frame(std::int32_t w, std::int32_t h) {
    cs::ImageBufferRef img;
    cs::ImageBuffer::create(w, h, cs::kPixelFormat420f, img);
    for (std::uint32_t r = 0; r < img->plane_height(0); ++r)
        for (std::int32_t x = 0; x < w; ++x)
            img->mutable_plane(0)[r * img->bytes_per_row(0) + x] =
                std::uint8_t((x * 255) / (w - 1));
    for (std::uint32_t r = 0; r < img->plane_height(1); ++r)
        for (std::int32_t x = 0; x < (w + 1) / 2; ++x) {
            img->mutable_plane(1)[r * img->bytes_per_row(1) + 2 * x] =
                std::uint8_t((r * 255) / (img->plane_height(1) - 1));
            img->mutable_plane(1)[r * img->bytes_per_row(1) + 2 * x + 1] =
                std::uint8_t(255 - (x * 255) / ((w + 1) / 2 - 1));
        }
    return img;
}

TEST_F(Forwarding, FramesOfOtherSizesAreScaledOverTheWholePicture) {
    start_viewer();
    auto q = start_feed();
    struct Case {
        std::int32_t w, h;
        bool smooth;
        std::uint32_t row_alignment;  // 1: tight rows; 64: padded
    };
    for (Case c :
         {Case{1280, 720, true, 64}, Case{1280, 720, false, 64}, Case{3840, 2160, false, 64},
          Case{641, 361, false, 64}, Case{641, 361, false, 1}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " rows aligned to " +
                     std::to_string(c.row_alignment));
        auto img =
            c.smooth ? gradient_frame(c.w, c.h) : pattern_frame(c.w, c.h, 9, c.row_alignment);
        feed(*q, make_sample(img));
        auto f = next_non_black();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->image->width(), 1920);
        EXPECT_EQ(f->image->height(), 1080);
        EXPECT_EQ(f->timing.duration, cs::Time::make(1, 30));
        expect_scaled(*img, *f->image);
    }
}

TEST_F(Forwarding, BlackFramesWhileNoSinkFrameEverCame) {
    start_viewer();
    std::vector<cs::SourceFrame> frames;
    for (int i = 0; i < 9; ++i) {
        auto f = viewer_.client->receive_frame(10s);
        ASSERT_TRUE(f) << "no black frame";
        frames.push_back(std::move(*f));
    }
    for (auto& f : frames) {
        EXPECT_EQ(f.image->width(), 1920);
        EXPECT_EQ(f.image->height(), 1080);
        EXPECT_TRUE(is_black(*f.image));
    }
    // One black frame per 33 ms tick: never a burst, and on average no slower than a tick that
    // the machine's load stretched.
    for (std::size_t i = 1; i < frames.size(); ++i)
        EXPECT_GE(between(frames[i - 1], frames[i]), kTick) << "interval " << i;
    const auto mean = between(frames.front(), frames.back()) / (frames.size() - 1);
    EXPECT_LE(mean, kTick + kSchedulingSlack);
}

TEST_F(Forwarding, NoFramesBeforeTheSourceStartsAndNoneAfterItStops) {
    EXPECT_FALSE(viewer_.client->receive_frame(300ms));
    start_viewer();
    ASSERT_TRUE(viewer_.client->receive_frame(10s));
    ASSERT_EQ(viewer_.client->stop_stream(viewer_.device, viewer_.source), cs::kOk);
    // Frames sent before the stop may still be in flight; after them nothing comes.
    while (viewer_.client->receive_frame(200ms)) {}
    EXPECT_FALSE(viewer_.client->receive_frame(300ms));
}

TEST_F(Forwarding, BlackResumesFourHundredMillisecondsAfterTheLastSinkFrame) {
    start_viewer();
    auto q = start_feed();
    feed(*q, make_sample(pattern_frame(1920, 1080, 1)));
    auto forwarded = next_non_black();
    ASSERT_TRUE(forwarded);
    auto black = next_black();
    ASSERT_TRUE(black);
    // The first tick at least 400 ms after the sink frame. The program takes the sink's time just
    // before it stamps the forwarded frame, so a preempted moment between the two may show as a
    // few milliseconds less.
    EXPECT_GE(between(*forwarded, *black), kSilence - 10ms);
    EXPECT_LE(between(*forwarded, *black), kSilence + kTick + kSchedulingSlack);
}

TEST_F(Forwarding, SteadySinkFramesKeepBlackAway) {
    start_viewer();
    auto q = start_feed();
    auto img = pattern_frame(1920, 1080, 5);
    feed(*q, make_sample(img));
    ASSERT_TRUE(next_non_black());
    int blacks = 0, forwarded = 0;
    // A second of feeding, and on a machine too busy to forward a few frames in it, until it has.
    const auto start = std::chrono::steady_clock::now();
    const auto give_up = start + 10s;
    while (std::chrono::steady_clock::now() < start + 1s ||
           (forwarded <= 5 && std::chrono::steady_clock::now() < give_up)) {
        if (q->count() < q->capacity()) {
            ASSERT_EQ(q->enqueue(make_sample(img)), cs::kOk);
        }
        while (auto f = viewer_.client->receive_frame(0ms))
            (is_black(*f->image) ? blacks : forwarded)++;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(blacks, 0);
    EXPECT_GT(forwarded, 5);
}

TEST_F(Forwarding, StoppingTheSinkBringsBlackAtTheNextTick) {
    start_viewer();
    auto q = start_feed();
    feed(*q, make_sample(pattern_frame(1920, 1080, 2)));
    auto forwarded = next_non_black();
    ASSERT_TRUE(forwarded);
    ASSERT_EQ(feed_.client->stop_stream(feed_.device, feed_.sink), cs::kOk);
    auto black = next_black();
    ASSERT_TRUE(black);
    // Without the stop, black would wait 400 ms after the last frame.
    EXPECT_LT(between(*forwarded, *black), kSilence);
}

TEST_F(Forwarding, FeedDisconnectingEndsTheSinkAndFreesItForTheNextFeed) {
    start_viewer();
    {
        auto q = start_feed();
        feed(*q, make_sample(pattern_frame(1920, 1080, 4)));
        ASSERT_TRUE(next_non_black());
        // A second feeder is refused while the first one runs.
        Camera other = open_camera(process_->socket());
        EXPECT_EQ(other.client->start_stream(other.device, other.sink), cs::kBusy);
        feed_.client.reset();
        q.reset();
    }
    ASSERT_TRUE(next_black());
    feed_ = open_camera(process_->socket());
    auto q = start_feed();
    auto img = pattern_frame(1920, 1080, 8);
    feed(*q, make_sample(img));
    auto f = next_non_black();
    ASSERT_TRUE(f);
    EXPECT_EQ(tight_bytes(*f->image), tight_bytes(*img));
}

TEST_F(Forwarding, SinkFramesAreTakenAndDroppedWhileTheSourceIsStopped) {
    auto q = start_feed();
    auto img = pattern_frame(1920, 1080, 6);
    for (int i = 0; i < 6; ++i) feed(*q, make_sample(img));  // would stall if nothing took them
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (q->count() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(q->count(), 0u);
    EXPECT_FALSE(viewer_.client->receive_frame(200ms));
}

TEST_F(Forwarding, FormatChangeAppliesToTheNextBlackFrame) {
    start_viewer();
    ASSERT_TRUE(next_black());
    cs::StreamProperties p;
    p.active_format_index = 3;
    ASSERT_EQ(feed_.client->set_stream_properties(feed_.sink, p), cs::kOk);
    auto big = next_frame_where(*viewer_.client,
                                [](const cs::SourceFrame& f) { return f.image->width() == 3840; });
    ASSERT_TRUE(big);
    EXPECT_EQ(big->image->height(), 2160);
    EXPECT_TRUE(is_black(*big->image));
    // Back to 1080p: the black frame made earlier is sent again (the same memory).
    p.active_format_index = 1;
    ASSERT_EQ(feed_.client->set_stream_properties(feed_.source, p), cs::kOk);
    auto small1 = next_frame_where(
        *viewer_.client, [](const cs::SourceFrame& f) { return f.image->width() == 1920; });
    auto small2 = next_frame_where(
        *viewer_.client, [](const cs::SourceFrame& f) { return f.image->width() == 1920; });
    ASSERT_TRUE(small1 && small2);
    struct stat a {
    }, b{};
    ::fstat(small1->image->fd(), &a);
    ::fstat(small2->image->fd(), &b);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_TRUE(is_black(*small1->image));
}

TEST_F(Forwarding, FrameDurationSetThroughEitherStreamStampsEveryFrame) {
    cs::StreamProperties p;
    p.frame_duration = cs::Time::make(1, 60);
    ASSERT_EQ(feed_.client->set_stream_properties(feed_.source, p), cs::kOk);
    start_viewer();
    auto f = viewer_.client->receive_frame(10s);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->timing.duration, cs::Time::make(1, 60));
}

}  // namespace
}  // namespace kestrovane::camera::testing
