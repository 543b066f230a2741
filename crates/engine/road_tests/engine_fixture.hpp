#pragma once
// Runs the real engine on the test pattern, with the generated magenta detector standing in for
// the body-part models: the pattern's magenta bar is what must be hidden.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "kestrovane/core/settings.hpp"
#include "kestrovane/core/testing/env_guard.hpp"
#include "kestrovane/engine/engine.hpp"
#include "picture_probe.hpp"

namespace kestrovane::engine::testing {

using namespace std::chrono_literals;

using core::testing::EnvGuard;

// A wait ends as soon as its condition holds, so the limit only decides when a road is called
// hung. It is generous: sanitized builds, and a busy two-core machine, run the compositor and the
// models many times slower than an idle desk does.
inline constexpr std::chrono::milliseconds kWaitLimit = 120s;

// Polls until `done` holds or `limit` passes; true when it held.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = kWaitLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// 720p30 test pattern, protection on, virtual camera off, censor style Color. The censor area
// stays at its default: the detector reports one box per 32-pixel cell, and only enlarged boxes
// merge into one cover instead of a mosaic of rounded tiles.
inline core::Settings pattern_settings() {
    core::Settings s;
    s.source = core::SourceId::test_pattern();
    s.resolution = core::Resolution::P720;
    s.frame_rate = core::FrameRate::Fps30;
    s.model = core::DetectorModel::Fast;
    s.style = core::CensorStyle::Color;
    s.labels = {core::Label::FemaleBreastExposed};
    s.virtual_camera = false;
    s.text_guard = false;
    s.scene_guard = false;
    return s;
}

class EngineTest : public ::testing::Test {
protected:
    Stats stats() { return *engine_->shared()->stats(); }
    Status status() { return *engine_->shared()->status(); }

    // What the last output frame shows at the middle of the magenta bar and at the top left:
    // none while no frame is kept.
    struct Probe {
        bool magenta_bar = false;
        std::uint8_t bar_luma = 0;
        std::uint8_t corner_luma = 0;
    };
    std::optional<Probe> probe() {
        auto frame = engine_->shared()->frame();
        if (!frame->has_value()) return std::nullopt;
        const media::PixelBuffer& b = **frame;
        Nv12View v{b.plane_data(0),    b.bytes_per_row(0), b.plane_data(1),
                   b.bytes_per_row(1), b.width(),          b.height()};
        return Probe{looks_magenta(v, kBarX, kBarY), luma_at(v, kBarX, kBarY), v.luma[0]};
    }

    void start(const core::Settings& settings) {
        engine_.emplace(settings, [this] { notified_.fetch_add(1); });
    }

    EnvGuard models_{"KESTROVANE_MODELS", KESTROVANE_ENGINE_TEST_MODELS};
    std::atomic<int> notified_{0};
    std::optional<Engine> engine_;
};

}  // namespace kestrovane::engine::testing
