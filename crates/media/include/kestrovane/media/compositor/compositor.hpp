#pragma once

// The compositor: letterboxes captured frames into output-size textures
// (staged frames), makes the body-part detector's input in the same pass,
// renders the censored NV12 output, and hands out per-thread analysis
// contexts (FrameInputs). Runs on the CPU compute device; every operation is
// synchronous.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kestrovane/core/error.hpp"
#include "kestrovane/core/types.hpp"
#include "kestrovane/media/compositor/kernels.hpp"
#include "kestrovane/media/compute/device.hpp"
#include "kestrovane/media/compute/texture.hpp"
#include "kestrovane/media/pixel_buffer.hpp"

namespace kestrovane::media {

// Output-size BGRA8Unorm textures returned by dropped staged frames; shared
// with every StagedFrame. Holds at most kMaxPooled.
struct TexturePool {
    static constexpr std::size_t kMaxPooled = 16;
    std::mutex mutex;
    std::vector<compute::Texture> textures;
};

// One ingested frame at the output size. Move-only; the engine shares it by
// reference counting (std::shared_ptr) with the scene and text threads. When
// it goes, its texture returns to the pool (if the pool has room and the
// texture is of the frame's size).
class StagedFrame {
public:
    StagedFrame() = default;
    StagedFrame(std::shared_ptr<TexturePool> pool, compute::Texture texture, std::uint32_t width,
                std::uint32_t height);
    StagedFrame(StagedFrame&& other) noexcept
        : pool_(std::move(other.pool_)),
          texture_(std::exchange(other.texture_, std::nullopt)),
          width_(other.width_),
          height_(other.height_) {}
    StagedFrame& operator=(StagedFrame&& other) noexcept;
    StagedFrame(const StagedFrame&) = delete;
    StagedFrame& operator=(const StagedFrame&) = delete;
    ~StagedFrame();

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    // Null once the texture was taken out.
    const compute::Texture* texture() const { return texture_ ? &*texture_ : nullptr; }
    // Takes the texture out (the frame then reads as empty).
    std::optional<compute::Texture> take_texture() { return std::exchange(texture_, std::nullopt); }

private:
    void release();
    std::shared_ptr<TexturePool> pool_;
    std::optional<compute::Texture> texture_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

// The body-part detector's input, made together with a staged frame.
// Model pixel (u, v) samples output position
// (origin_x + (u + 0.5) * scale, origin_y + (v + 0.5) * scale).
struct DetectInput {
    std::vector<std::uint8_t> pixels;  // width * height * 4, RGBA8, alpha 0, rows top-down
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float origin_x = 0;
    float origin_y = 0;
    float scale = 0;  // output pixels per model pixel
};

// What one output frame must hide and how.
struct RenderParams {
    std::vector<core::CensorRect> rects;  // normalised to the output frame
    float strength = 0;                   // Blur and Pixelate strength, 0..1
    bool full = false;
    bool blackout = false;
    std::uint8_t style = 0;               // CensorStyle code: 0 Blur, 1 Pixelate, 2 Color, 3 Image
    std::array<std::uint8_t, 3> color{};  // red, green, blue
};

// Censor image pixels: width * height * 4 bytes RGBA8, rows top-down.
struct ImagePixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;
};

// A per-thread context that cuts model inputs out of staged frames. Its
// output buffers are cached per operation and reused while the same size
// is asked for. Coordinates are output pixels of the staged frame.
//
// Each operation hands out a view of its own cached buffer instead of a copy
// (the models read their inputs in place): the view stays valid until the
// next call of the same operation on this context, or until the context goes.
// A caller that keeps values longer copies them.
//
// Owned by one analysis thread at a time (the scene thread, a text thread);
// only that thread calls its members. It may be moved to another thread
// between calls. Different contexts may be used on different threads at once:
// they share only the device, which serialises their dispatches.
class FrameInputs {
public:
    explicit FrameInputs(std::shared_ptr<compute::Device> device);

    // Text detector input: w * h * 4 bytes RGBA8 (alpha 0), the frame shrunk by
    // scale (at most 1) and padded black at the right and bottom.
    core::Result<std::span<const std::uint8_t>> text_input(const StagedFrame& frame,
                                                           std::uint32_t w, std::uint32_t h,
                                                           float scale);
    // Text reader batch: per line 3 planes (blue, green, red) of 48 * width
    // values (c - 0.5) / 0.5; columns from widths[i] on are 0.
    core::Result<std::span<const float>> text_lines(const StagedFrame& frame,
                                                    std::span<const std::array<float, 4>> lines,
                                                    std::span<const std::uint32_t> widths,
                                                    std::uint32_t width);
    // Scene classifier batch: per crop (x, y, side) 3 planes (red, green, blue) of size * size
    // values 0..1.
    core::Result<std::span<const float>> classify_input(const StagedFrame& frame,
                                                        std::span<const std::array<float, 3>> crops,
                                                        std::uint32_t size);
    // 256 luma values (32 x 8) per line: whole-pixel fingerprints.
    core::Result<std::span<const float>> text_sigs(const StagedFrame& frame,
                                                   std::span<const std::array<float, 4>> lines);

    // Cached output buffers: the element count each was made for (0: none yet)
    // and how many buffers were made in all.
    struct CacheInfo {
        std::size_t classify = 0, text = 0, lines = 0, sigs = 0;
        std::size_t made = 0;
    };
    CacheInfo cache_info() const;

private:
    template <class T>
    struct Cache {
        std::vector<T> buffer;
        std::size_t count = 0;
    };
    template <class T>
    core::Result<T*> take(Cache<T>& cache, std::size_t count, const char* error);

    std::shared_ptr<compute::Device> device_;
    kernels::KernelScratch scratch_;
    Cache<float> classify_;
    Cache<std::uint32_t> text_;
    Cache<float> lines_;
    Cache<float> sigs_;
    std::size_t made_ = 0;
};

// Used from one thread only (the engine thread): every member, const ones
// included, reads or changes state no lock guards. It may be moved to another
// thread between calls. What it hands out goes to other threads on its own:
// staged frames (their pool has its own mutex) and FrameInputs contexts.
class Compositor {
public:
    // threads = 0: one per processor this process may use.
    static core::Result<Compositor> create(unsigned threads = 0);

    Compositor(Compositor&&) noexcept;
    Compositor& operator=(Compositor&&) noexcept;
    ~Compositor();

    // "CPU (N threads)".
    std::string device_name() const;

    // Letterboxes a 'BGRA' frame into out_w x out_h; with detect = (w, h) also
    // the detector input of that size.
    core::Result<std::pair<StagedFrame, std::optional<DetectInput>>> ingest(
        const PixelBuffer& frame, std::uint32_t out_w, std::uint32_t out_h,
        std::optional<std::pair<std::uint32_t, std::uint32_t>> detect = std::nullopt);

    // A new '420f' frame of the staged frame's size with the BT.709 attachments.
    core::Result<PixelBuffer> render(const StagedFrame& frame, const RenderParams& params);

    // A new analysis context with its own (empty) buffer caches.
    FrameInputs inputs() const;

    // Replaces the censor image; without pixels the image is cleared. On
    // failure the previous image stays.
    core::Result<void> set_image(std::optional<ImagePixels> image);

    // State, for diagnostics and tests.
    bool has_image() const;
    std::size_t pooled_textures() const;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> small_size() const;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> output_size() const;

private:
    struct State;
    explicit Compositor(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

}  // namespace kestrovane::media
