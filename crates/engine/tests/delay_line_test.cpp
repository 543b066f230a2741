#include "kestrovane/engine/delay_line.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kestrovane/core/testing/log_capture.hpp"

namespace kestrovane::engine {
namespace {

using namespace std::chrono_literals;
using core::testing::LogCapture;

constexpr const char* kTarget = "kestrovane_engine::delay";
const core::Instant kStart = core::Instant{} + 1h;

// A frame of one brightness with neutral chroma: its brightness names it after the round trip.
std::vector<std::uint8_t> flat(std::uint32_t w, std::uint32_t h, std::uint8_t luma) {
    std::vector<std::uint8_t> nv12(std::size_t{w} * h * 3 / 2, 128);
    std::fill_n(nv12.begin(), std::size_t{w} * h, luma);
    return nv12;
}

// A frame of noise: JPEG cannot make it small, so a few of them fill a test limit.
std::vector<std::uint8_t> noise(std::uint32_t w, std::uint32_t h, unsigned seed) {
    std::vector<std::uint8_t> nv12(std::size_t{w} * h * 3 / 2);
    std::mt19937 random(seed);
    for (auto& b : nv12) b = static_cast<std::uint8_t>(random());
    return nv12;
}

// What reached the virtual camera: size and brightness at the first pixel of each frame.
struct Sent {
    std::uint32_t width;
    std::uint32_t height;
    std::uint8_t luma;
    std::uint8_t cb;
};

class DelayLineTest : public ::testing::Test {
protected:
    // Frames 16 × 16, black frames 32 × 32, 60 fps.
    delay::TakeOutParams params(core::Duration delay, bool blackout = false) const {
        return {delay, 16'666'668ns, OutputSize{32, 32}, blackout};
    }

    void take_out(DelayLine& line, core::Instant now, const delay::TakeOutParams& p) {
        line.take_out(now, p, clock_, [&](const media::PixelBuffer& b) {
            sent_.push_back({b.width(), b.height(), b.plane_data(0)[0], b.plane_data(1)[0]});
        });
    }

    // Waits (in real time) until `n` slots hold their JPEGs.
    static void wait_encoded(const DelayLine& line, std::uint64_t n) {
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (line.census().encoded < n) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "encoders stuck: " << line.census().encoded << " of " << line.census().slots;
            std::this_thread::sleep_for(100us);
        }
    }

    static bool is_black(const Sent& s) { return s.luma == 0 && s.cb == 128; }

    std::vector<Sent> delayed() const {
        std::vector<Sent> out;
        for (const Sent& s : sent_)
            if (s.width == 16) out.push_back(s);
        return out;
    }

    core::Instant clock_ = kStart;
    std::vector<Sent> sent_;
    LogCapture log_;
};

TEST_F(DelayLineTest, StartsItsEncoderThreadsUnderTheirNames) {
    DelayLine line;
    EXPECT_GE(line.thread_count(), 2u);
    EXPECT_LE(line.thread_count(), 6u);
    // Each thread names itself as it starts.
    const auto names = [] {
        std::set<std::string> found;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            found.insert(name);
        }
        return found;
    };
    const auto all_named = [&] {
        const std::set<std::string> found = names();
        for (std::size_t i = 0; i < line.thread_count(); ++i)
            if (!found.contains("kv-delay-" + std::to_string(i))) return false;
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!all_named() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(all_named());
}

TEST_F(DelayLineTest, FramesComeOutInIntakeOrderWhicheverEncoderFinishesFirst) {
    DelayLine line(delay::kBufferLimit, 4);
    // The first frame takes far longer to encode than the small ones behind it.
    line.intake(noise(1920, 1080, 1), 1920, 1080, kStart, 1ms);
    for (int i = 1; i <= 8; ++i)
        line.intake(flat(16, 16, static_cast<std::uint8_t>(20 * i)), 16, 16, kStart + i * 1ms, 1ms);
    wait_encoded(line, 9);

    const core::Instant now = kStart + 9ms;
    take_out(line, now, params(1ms));
    ASSERT_EQ(sent_.size(), 9u);
    EXPECT_EQ(sent_[0].width, 1920u);
    for (int i = 1; i <= 8; ++i) {
        EXPECT_EQ(sent_[i].width, 16u);
        EXPECT_NEAR(sent_[i].luma, 20 * i, 2) << i;
    }
    EXPECT_EQ(clock_, now);
    EXPECT_EQ(line.census().slots, 0u);
    EXPECT_EQ(line.census().bytes, 0u);
}

TEST_F(DelayLineTest, NothingComesOutBeforeItsDelay) {
    DelayLine line;
    line.intake(flat(16, 16, 90), 16, 16, kStart, 100ms);
    wait_encoded(line, 1);
    take_out(line, kStart + 99ms, params(100ms));
    EXPECT_TRUE(delayed().empty());
    const delay::Figures f = line.figures(kStart + 99ms);
    EXPECT_NEAR(f.buffered_s, 0.099f, 1e-4f);
    EXPECT_GT(f.mb, 0.0f);
    take_out(line, kStart + 100ms, params(100ms));
    ASSERT_EQ(delayed().size(), 1u);
    EXPECT_EQ(line.figures(kStart + 100ms).buffered_s, 0.0f);
}

TEST_F(DelayLineTest, ALateEncoderIsWaitedForHalfASecondAndTheFramesBehindItWait) {
    DelayLine line;
    // Too few bytes: its encoder fails and the slot is never filled.
    line.intake(std::vector<std::uint8_t>(10), 16, 16, kStart, 100ms);
    for (int i = 1; i <= 3; ++i)
        line.intake(flat(16, 16, static_cast<std::uint8_t>(50 * i)), 16, 16, kStart + i * 1ms,
                    100ms);
    wait_encoded(line, 3);

    take_out(line, kStart + 100ms + 499ms, params(100ms));
    EXPECT_TRUE(delayed().empty()) << "frames overtook the slot still being encoded";
    take_out(line, kStart + 100ms + 501ms, params(100ms));
    const std::vector<Sent> out = delayed();
    ASSERT_EQ(out.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i].luma, 50 * (i + 1), 2);
    // The failing encoder logs on its own thread, which may get there after the others are done.
    const auto logged = [&] {
        return log_.count("warning", kTarget, "Verzögerung: NV12-Größe passt nicht");
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (logged() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(logged(), 1);
}

TEST_F(DelayLineTest, WithoutEncodersTheIntakeDoesNotWaitAndTheSlotIsGivenUp) {
    DelayLine line(delay::kBufferLimit, 0);
    for (int i = 0; i < 40; ++i) line.intake(flat(16, 16, 10), 16, 16, kStart, 1ms);
    EXPECT_EQ(line.census().slots, 40u);
    take_out(line, kStart + 502ms, params(1ms));
    EXPECT_TRUE(delayed().empty());
    EXPECT_EQ(line.census().slots, 0u);
}

TEST_F(DelayLineTest, ClearEmptiesTheBufferAndTheBuildUpShowsBlack) {
    DelayLine line;
    for (int i = 0; i < 5; ++i) line.intake(flat(16, 16, 100), 16, 16, kStart + i * 1ms, 50ms);
    wait_encoded(line, 5);
    line.clear();
    const delay::Census c = line.census();
    EXPECT_EQ(c.slots, 0u);
    EXPECT_EQ(c.bytes, 0u);
    EXPECT_EQ(c.generation, 1u);

    // Within two frame periods of the clear nothing goes out; after that black of the output
    // size, once per two frame periods.
    clock_ = kStart;
    take_out(line, kStart + 30ms, params(50ms));
    EXPECT_TRUE(sent_.empty());
    take_out(line, kStart + 34ms, params(50ms));
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].width, 32u);
    EXPECT_TRUE(is_black(sent_[0]));
    EXPECT_EQ(clock_, kStart + 34ms);
    take_out(line, kStart + 60ms, params(50ms));
    EXPECT_EQ(sent_.size(), 1u);
}

TEST_F(DelayLineTest, BlackoutBlacksOutBufferedFramesAtTheirOwnSize) {
    DelayLine line;
    for (int i = 0; i < 3; ++i)
        line.intake(flat(16, 16, static_cast<std::uint8_t>(100 + 10 * i)), 16, 16,
                    kStart + i * 10ms, 50ms);
    wait_encoded(line, 3);
    take_out(line, kStart + 60ms, params(50ms, /*blackout=*/true));
    std::vector<Sent> out = delayed();
    ASSERT_EQ(out.size(), 2u);
    for (const Sent& s : out) EXPECT_TRUE(is_black(s));
    take_out(line, kStart + 70ms, params(50ms, /*blackout=*/false));
    out = delayed();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_NEAR(out[2].luma, 120, 2);
}

TEST_F(DelayLineTest, ASourceSlowerThanTheFrameRateGetsNoBlackBetweenItsFrames) {
    // 25 fps into a 60 fps output: 40 ms between frames, more than two frame periods. The loop
    // runs every 5 ms; each frame is encoded before the next pass.
    DelayLine line;
    const core::Duration delay = 300ms;
    std::uint64_t frames = 0;
    core::Instant next_frame = kStart;
    core::Instant now = kStart;
    for (; now < kStart + 2s; now += 5ms) {
        if (now >= next_frame) {
            line.intake(flat(16, 16, 200), 16, 16, now, delay);
            wait_encoded(line, line.census().slots);
            ++frames;
            next_frame += 40ms;
        }
        take_out(line, now, params(delay));
    }
    std::size_t first = 0;
    while (first < sent_.size() && sent_[first].width != 16) ++first;
    ASSERT_LT(first, sent_.size());
    EXPECT_GE(first, 7u) << "black during the build-up";
    for (std::size_t i = first; i < sent_.size(); ++i)
        EXPECT_EQ(sent_[i].width, 16u) << "black between delayed frames at output " << i;
    EXPECT_GE(delayed().size(), frames - 9);

    // The source stops: once the buffer has run dry, black again.
    const std::size_t before = sent_.size();
    for (const core::Instant end = now + 500ms; now < end; now += 5ms)
        take_out(line, now, params(delay));
    EXPECT_EQ(line.census().slots, 0u);
    ASSERT_GT(sent_.size(), before);
    EXPECT_TRUE(is_black(sent_.back()));
    EXPECT_EQ(sent_.back().width, 32u);
}

TEST_F(DelayLineTest, AFullBufferIsThinnedAndStillSpansTheWholeDelay) {
    // One noise frame's size sets a limit of about twenty frames; 100 fps for 1 s would need a
    // hundred.
    auto probe = delay::encode_job(DelayJob{0, 0, noise(16, 16, 99), 16, 16});
    ASSERT_TRUE(probe);
    const std::uint64_t limit = probe->bytes() * 20;
    DelayLine line(limit);
    const core::Duration delay = 1s;

    core::Instant now = kStart;
    std::uint64_t most = 0;
    unsigned seed = 0;
    for (; now < kStart + 3s; now += 10ms) {
        line.intake(noise(16, 16, ++seed), 16, 16, now, delay);
        wait_encoded(line, line.census().slots);
        most = std::max(most, line.census().bytes);
        take_out(line, now, params(delay));
    }
    EXPECT_EQ(log_.count("warning", kTarget, "Verzögerung: Puffer voll, Bilder werden ausgedünnt"),
              1);
    EXPECT_TRUE(line.thinning());
    EXPECT_GT(line.thinned(), 100u);
    EXPECT_LE(most, limit + probe->bytes() * 2);
    // The oldest frame is as old as the delay: the due end was kept.
    EXPECT_GE(line.figures(now).buffered_s, 0.9f);

    std::size_t first = 0;
    while (first < sent_.size() && sent_[first].width != 16) ++first;
    ASSERT_LT(first, sent_.size()) << "nothing ever came due";
    EXPECT_LE(first, 40u);
    for (std::size_t i = first; i < sent_.size(); ++i)
        EXPECT_EQ(sent_[i].width, 16u) << "black between thinned frames at output " << i;
    EXPECT_GE(delayed().size(), 30u) << "two seconds of a thinned stream";

    // A source of 5 fps fits again: thinning ends, once.
    for (const core::Instant end = now + 3s; now < end; now += 200ms) {
        line.intake(noise(16, 16, ++seed), 16, 16, now, delay);
        wait_encoded(line, line.census().slots);
        take_out(line, now, params(delay));
    }
    EXPECT_FALSE(line.thinning());
    EXPECT_EQ(log_.count("info", kTarget, "Verzögerung: Puffer wieder unter der Grenze"), 1);
}

}  // namespace
}  // namespace kestrovane::engine
