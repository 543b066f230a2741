#pragma once
// Runs the real kestrovane-camera program with its own runtime folder and talks to it as the
// desktop program and a viewer would: through the camera service's socket.

#include <kestrovane/camera/testing/camera_process.hpp>
#include <kestrovane/camera_service/client.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrovane::camera::testing {

namespace cs = camera_service;
using namespace std::chrono_literals;

// One connection with the device's ids looked up.
struct Camera {
    std::shared_ptr<cs::Client> client;
    cs::ObjectId device = 0;
    cs::ObjectId source = 0;
    cs::ObjectId sink = 0;
};

inline std::vector<std::uint32_t> id_list(cs::Client& c, cs::ObjectId object,
                                          cs::Selector selector) {
    std::uint32_t size = 0;
    if (c.get_property_data_size(object, selector, size) != cs::kOk) return {};
    std::vector<std::uint32_t> ids(size / 4);
    std::uint32_t used = 0;
    if (c.get_property_data(object, selector, ids.data(), size, used) != cs::kOk) return {};
    ids.resize(used / 4);
    return ids;
}

inline std::optional<std::string> text_property(cs::Client& c, cs::ObjectId object,
                                                cs::Selector selector) {
    std::uint32_t size = 0;
    if (c.get_property_data_size(object, selector, size) != cs::kOk) return std::nullopt;
    std::string s(size, '\0');
    std::uint32_t used = 0;
    if (c.get_property_data(object, selector, s.data(), size, used) != cs::kOk) return std::nullopt;
    s.resize(used);
    return s;
}

inline std::optional<std::uint32_t> u32_property(cs::Client& c, cs::ObjectId object,
                                                 cs::Selector selector) {
    std::uint32_t v = 0, used = 0;
    if (c.get_property_data(object, selector, &v, sizeof v, used) != cs::kOk || used != 4)
        return std::nullopt;
    return v;
}

inline Camera open_camera(const std::filesystem::path& socket) {
    Camera cam;
    if (cs::Client::connect(cam.client, socket) != cs::kOk) return cam;
    auto devices = id_list(*cam.client, cs::kSystemObject, cs::property::kDevices);
    if (devices.empty()) return cam;
    cam.device = devices.front();
    for (auto s : id_list(*cam.client, cam.device, cs::property::kStreams)) {
        auto dir = u32_property(*cam.client, s, cs::property::kDirection);
        if (dir == 1u) cam.sink = s;
        if (dir == 0u) cam.source = s;
    }
    return cam;
}

// Starts the sink, waiting while an earlier feed that just went away still holds it (the service
// notices a vanished peer on its own thread).
inline cs::Status start_sink(Camera& cam) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        cs::Status st = cam.client->start_stream(cam.device, cam.sink);
        if (st != cs::kBusy || std::chrono::steady_clock::now() > deadline) return st;
        std::this_thread::sleep_for(10ms);
    }
}

// A frame whose every byte depends on its position, so any change shows.
inline cs::ImageBufferRef pattern_frame(std::int32_t w, std::int32_t h, int seed = 0,
                                        std::uint32_t row_alignment = 64) {
    cs::ImageBufferRef img;
    if (cs::ImageBuffer::create(w, h, cs::kPixelFormat420f, img, row_alignment) != cs::kOk)
        return nullptr;
    for (std::uint32_t r = 0; r < img->plane_height(0); ++r) {
        std::uint8_t* row = img->mutable_plane(0) + std::size_t(r) * img->bytes_per_row(0);
        for (std::int32_t x = 0; x < w; ++x) row[x] = std::uint8_t(x * 7 + r * 3 + seed);
    }
    for (std::uint32_t r = 0; r < img->plane_height(1); ++r) {
        std::uint8_t* row = img->mutable_plane(1) + std::size_t(r) * img->bytes_per_row(1);
        for (std::int32_t x = 0; x < (w + 1) / 2 * 2; ++x)
            row[x] = std::uint8_t(x * 5 + r * 11 + seed + 1);
    }
    return img;
}

inline cs::SampleBufferRef make_sample(const cs::ImageBufferRef& img,
                                       cs::Time pts = cs::Time::make(12345, 600)) {
    cs::FormatDescriptionRef fmt;
    cs::format_description_create(img->pixel_format(), img->width(), img->height(), fmt);
    cs::SampleBufferRef s;
    cs::SampleBuffer::create_ready_with_image_buffer(
        img, fmt, {cs::Time::make(1, 25), pts, cs::Time::invalid()}, s);
    return s;
}

inline bool is_black(const cs::ImageBuffer& img) {
    for (std::uint32_t r = 0; r < img.plane_height(0); ++r) {
        const std::uint8_t* row = img.plane(0) + std::size_t(r) * img.bytes_per_row(0);
        for (std::int32_t x = 0; x < img.width(); ++x)
            if (row[x] != 0) return false;
    }
    for (std::uint32_t r = 0; r < img.plane_height(1); ++r) {
        const std::uint8_t* row = img.plane(1) + std::size_t(r) * img.bytes_per_row(1);
        for (std::int32_t x = 0; x < (img.width() + 1) / 2 * 2; ++x)
            if (row[x] != 128) return false;
    }
    return true;
}

// Visible bytes of both planes, without row padding.
inline std::vector<std::uint8_t> tight_bytes(const cs::ImageBuffer& img) {
    std::vector<std::uint8_t> out;
    for (int p = 0; p < 2; ++p) {
        std::size_t row_bytes = cs::ImageLayout::min_row_bytes(img.width(), p);
        for (std::uint32_t r = 0; r < img.plane_height(p); ++r) {
            const std::uint8_t* row = img.plane(p) + std::size_t(r) * img.bytes_per_row(p);
            out.insert(out.end(), row, row + row_bytes);
        }
    }
    return out;
}

// Takes up every frame waiting for the viewer. A viewer that falls behind (a sanitizer build on a
// loaded machine) fills its socket with black frames and then, by design, misses newer frames:
// a test catches up before it feeds the frame it waits for.
inline void catch_up(cs::Client& viewer) {
    while (viewer.receive_frame(0ms)) {}
}

// The next frame on the source that satisfies `pred`, skipping others.
inline std::optional<cs::SourceFrame> next_frame_where(
    cs::Client& c, const std::function<bool(const cs::SourceFrame&)>& pred,
    std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        auto f = c.receive_frame(std::max(left, 1ms));
        if (!f) return std::nullopt;
        if (pred(*f)) return f;
    }
    return std::nullopt;
}

}  // namespace kestrovane::camera::testing
