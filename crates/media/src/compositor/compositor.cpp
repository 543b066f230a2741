/*
 * Captured BGRA frames become censored NV12 buffers in two steps. ingest fits the picture into a
 * pooled texture of the output size and can also shrink it for a detector; render later converts
 * that staged texture, downsampling and blurring only for the styles that need it. State keeps
 * pools and textures between calls, and output_pool_for drops them when the output size changes. A
 * StagedFrame shares ownership of the texture pool and offers its texture back when it is
 * released. FrameInputs reads the same staged frames into reusable buffers that it lends out as
 * spans.
 */
#include "kestrovane/media/compositor/compositor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "kestrovane/media/compositor/rects.hpp"

namespace kestrovane::media {

using TexFormat = compute::PixelFormat;
using compute::Texture;
using compute::TextureView;

namespace {

std::string size_text(std::uint32_t w, std::uint32_t h) {
    return std::to_string(w) + "×" + std::to_string(h);
}

core::Result<Texture> new_texture(std::uint32_t w, std::uint32_t h, TexFormat format) {
    Texture t(format, w, h);
    if (t.empty()) return core::fail("Textur " + size_text(w, h) + " fehlgeschlagen");
    return t;
}

core::Result<Texture> image_texture(std::uint32_t w, std::uint32_t h,
                                    std::span<const std::uint8_t> rgba) {
    // The byte count must match exactly, because the row copy below goes by w and h alone.
    // Widening w first keeps the product out of 32-bit arithmetic: a 40000 by 40000 image needs
    // 6.4 billion bytes.
    if (w == 0 || h == 0 || rgba.size() != static_cast<std::size_t>(w) * h * 4)
        return core::fail("Bild-Textur " + size_text(w, h));
    Texture t(TexFormat::RGBA8Unorm, w, h);
    if (t.empty()) return core::fail("Bild-Textur " + size_text(w, h));
    // The source rows are tightly packed, while the texture places its rows by its own stride, so
    // each row is copied separately.
    for (std::uint32_t y = 0; y < h; ++y)
        std::memcpy(t.view().row(y), rgba.data() + static_cast<std::size_t>(y) * w * 4,
                    static_cast<std::size_t>(w) * 4);
    return t;
}

// A plane of a pixel buffer seen as a texture (no copy). The compositor only
// reads captured frames; the view is not const because textures are views of
// writable memory in general.
core::Result<TextureView> plane_texture(const PixelBuffer& buffer, TexFormat format,
                                        std::uint32_t w, std::uint32_t h, std::uint32_t plane) {
    if (!buffer.valid() || plane >= buffer.plane_count() || buffer.plane_data(plane) == nullptr)
        return core::fail("Textur aus Pixelpuffer: leere Ebene");
    // A plane larger than asked for will do, since the view keeps the buffer's own stride; a
    // smaller one would let a kernel read past its rows.
    if (buffer.plane_width(plane) < w || buffer.plane_height(plane) < h)
        return core::fail("Textur aus Pixelpuffer: Ebene " + std::to_string(plane) +
                          " kleiner als " + size_text(w, h));
    // The view only borrows the plane's memory, so the buffer must stay alive until the kernels
    // are done with it.
    TextureView v;
    v.format = format;
    v.width = w;
    v.height = h;
    v.stride = buffer.bytes_per_row(plane);
    v.data = const_cast<std::byte*>(reinterpret_cast<const std::byte*>(buffer.plane_data(plane)));
    return v;
}

TextureView mutable_view(PixelBuffer& buffer, TexFormat format, std::uint32_t w, std::uint32_t h,
                         std::uint32_t plane) {
    TextureView v;
    v.format = format;
    v.width = w;
    v.height = h;
    v.stride = buffer.bytes_per_row(plane);
    v.data = reinterpret_cast<std::byte*>(buffer.plane_data(plane));
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// StagedFrame

StagedFrame::StagedFrame(std::shared_ptr<TexturePool> pool, Texture texture, std::uint32_t width,
                         std::uint32_t height)
    : pool_(std::move(pool)), texture_(std::move(texture)), width_(width), height_(height) {}

StagedFrame& StagedFrame::operator=(StagedFrame&& other) noexcept {
    if (this != &other) {
        // The texture held so far must go back before pool_ is overwritten, or it would end up in
        // the other frame's pool.
        release();
        pool_ = std::move(other.pool_);
        // A plain move would leave the other optional engaged around an emptied texture, which its
        // own release would then handle again.
        texture_ = std::exchange(other.texture_, std::nullopt);
        width_ = other.width_;
        height_ = other.height_;
    }
    return *this;
}

StagedFrame::~StagedFrame() { release(); }

// Gives the texture up at most once, as the optional is reset first; a second call returns at
// once. Without a pool the texture is simply freed. The mutex is needed because the pool is shared
// with the compositor and other frames. A texture that finds the pool full or does not match the
// frame's size is freed, and only after the mutex is unlocked, since `lock` is destroyed before
// `texture`.
void StagedFrame::release() {
    if (!texture_) return;
    Texture texture = std::move(*texture_);
    texture_.reset();
    if (!pool_) return;
    std::lock_guard lock(pool_->mutex);
    if (pool_->textures.size() < TexturePool::kMaxPooled && texture.width() == width_ &&
        texture.height() == height_)
        pool_->textures.push_back(std::move(texture));
}

// ---------------------------------------------------------------------------
// Compositor

struct Compositor::State {
    std::shared_ptr<compute::Device> device;
    kernels::KernelScratch scratch;
    Texture image;
    bool has_image = false;
    std::uint32_t image_w = 0, image_h = 0;
    // Shared with the staged frames handed out, so a frame may outlive the compositor and still
    // return its texture.
    std::shared_ptr<TexturePool> pool = std::make_shared<TexturePool>();
    std::optional<PixelBufferPool> output_pool;
    std::uint32_t out_w = 0, out_h = 0;
    // The downsampled frame and the blur's intermediate. Empty until the first render and again
    // after a change of output size.
    std::optional<std::pair<Texture, Texture>> small;
    std::uint32_t small_w = 0, small_h = 0;
    std::vector<std::uint32_t> detect;
    std::uint32_t detect_w = 0, detect_h = 0;
    std::vector<core::CensorRect> merged;  // reused for the Image style

    // Both ingest and render call this first; with an unchanged size it does nothing. If the new
    // pool cannot be made, the early return leaves the old pool and its size in place. Otherwise
    // the idle staged textures and the small pair go too. Textures still held by staged frames are
    // not touched; ingest sorts them out by size when it later finds them in the pool.
    core::Result<void> output_pool_for(std::uint32_t w, std::uint32_t h) {
        if (output_pool && out_w == w && out_h == h) return {};
        output_pool =
            KV_TRY(PixelBufferPool::create(media::PixelFormat::NV12, w, h, 8), "CVPixelBufferPool");
        out_w = w;
        out_h = h;
        {
            std::lock_guard lock(pool->mutex);
            pool->textures.clear();
        }
        small.reset();
        small_w = small_h = 0;
        return {};
    }
};

Compositor::Compositor(std::unique_ptr<State> state) : s_(std::move(state)) {}
Compositor::Compositor(Compositor&&) noexcept = default;
Compositor& Compositor::operator=(Compositor&&) noexcept = default;
Compositor::~Compositor() = default;

core::Result<Compositor> Compositor::create(unsigned threads) {
    auto state = std::make_unique<State>();
    state->device = std::make_shared<compute::Device>(threads);
    const std::array<std::uint8_t, 4> clear{};
    // A 1 by 1 texture takes the place of a censor image, so that render can always pass a view of
    // s.image; has_image tells the kernel not to draw it.
    state->image = KV_TRY(image_texture(1, 1, clear));
    return Compositor(std::move(state));
}

std::string Compositor::device_name() const { return s_->device->name(); }

// The result shares the device but has its own scratch memory and buffers, so its calls leave the
// compositor's alone, and it keeps the device alive by itself.
FrameInputs Compositor::inputs() const { return FrameInputs(s_->device); }

bool Compositor::has_image() const { return s_->has_image; }

std::size_t Compositor::pooled_textures() const {
    std::lock_guard lock(s_->pool->mutex);
    return s_->pool->textures.size();
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> Compositor::small_size() const {
    if (!s_->small) return std::nullopt;
    return std::pair{s_->small_w, s_->small_h};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> Compositor::output_size() const {
    if (!s_->output_pool) return std::nullopt;
    return std::pair{s_->out_w, s_->out_h};
}

core::Result<void> Compositor::set_image(std::optional<ImagePixels> image) {
    if (!image) {
        const std::array<std::uint8_t, 4> clear{};
        s_->image = KV_TRY(image_texture(1, 1, clear));
        s_->has_image = false;
        return {};
    }
    // On failure the macro returns before the assignment, so the previous image, its size and its
    // flag stay in force.
    s_->image = KV_TRY(image_texture(image->width, image->height, image->rgba));
    s_->has_image = true;
    s_->image_w = image->width;
    s_->image_h = image->height;
    return {};
}

core::Result<std::pair<StagedFrame, std::optional<DetectInput>>> Compositor::ingest(
    const PixelBuffer& frame, std::uint32_t out_w, std::uint32_t out_h,
    std::optional<std::pair<std::uint32_t, std::uint32_t>> detect) {
    State& s = *s_;
    if (!frame.valid()) return core::fail("Textur aus Pixelpuffer: leerer Puffer");
    // The staging kernel gets its source as a BGRA view, so a buffer of another format would be
    // misread instead of failing later on.
    if (frame.format() != media::PixelFormat::BGRA) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(frame.format()));
        return core::fail(std::string("Unerwartetes Pixelformat ") + hex);
    }
    KV_TRY(s.output_pool_for(out_w, out_h));

    const std::uint32_t src_w = frame.width(), src_h = frame.height();
    const float sw = static_cast<float>(std::max(src_w, 1u)),
                sh = static_cast<float>(std::max(src_h, 1u));
    const float ow = static_cast<float>(out_w), oh = static_cast<float>(out_h);
    // The smaller ratio keeps the whole picture inside the output. A 1280 by 1024 source in 1920
    // by 1080 gives k = min(1.5, 1.0547), a size of 1350 by 1080 and an origin of (285, 0).
    // Rounding the origin starts the picture on a whole pixel.
    const float k = std::min(ow / sw, oh / sh);
    Fit fit;
    fit.out_size = {ow, oh};
    fit.size = {k * sw, k * sh};
    fit.origin = {std::round((ow - fit.size.x) / 2.0f), std::round((oh - fit.size.y) / 2.0f)};

    const TextureView src = KV_TRY(plane_texture(frame, TexFormat::BGRA8Unorm, src_w, src_h, 0));

    std::optional<Texture> target;
    {
        std::lock_guard lock(s.pool->mutex);
        // Last in, first out. A texture of another size (returned by a frame
        // made before an output-size change) is released, never used.
        while (!s.pool->textures.empty() && !target) {
            Texture t = std::move(s.pool->textures.back());
            s.pool->textures.pop_back();
            if (t.width() == out_w && t.height() == out_h) target = std::move(t);
        }
        if (!target) target = KV_TRY(new_texture(out_w, out_h, TexFormat::BGRA8Unorm));
    }

    KV_TRY(compute::gpu_wait(
        [&] { kernels::fast::ingest(*s.device, s.scratch, src, target->view(), fit); }));

    std::optional<DetectInput> detect_input;
    // The detector's picture is read from the staged texture, not from the source, so this has to
    // follow the ingest kernel. It shows the same fitted picture that render will use.
    if (detect) {
        const auto [w, h] = *detect;
        if (s.detect_w != w || s.detect_h != h ||
            s.detect.size() != static_cast<std::size_t>(w) * h) {
            try {
                // Built aside and then moved in, so that a failed allocation leaves the old buffer
                // together with the sizes that describe it.
                std::vector<std::uint32_t> buffer(static_cast<std::size_t>(w) * h);
                s.detect = std::move(buffer);
            } catch (const std::bad_alloc&) {
                return core::fail("Detect-Puffer");
            } catch (const std::length_error&) {  // more elements than a vector can hold
                return core::fail("Detect-Puffer");
            }
            s.detect_w = w;
            s.detect_h = h;
        }
        DetectParams params;
        params.w = w;
        params.h = h;
        // Staged pixels per detector pixel; the larger ratio makes the whole picture fit. With a
        // 1350 by 1080 picture and a 640 by 640 detector this is max(2.109, 1.688) = 2.109, at
        // which the picture spans 640 by 512 detector pixels.
        params.scale =
            std::max(fit.size.x / static_cast<float>(w), fit.size.y / static_cast<float>(h));
        params.origin = fit.origin;
        KV_TRY(compute::gpu_wait([&] {
            kernels::fast::detect_input(*s.device, s.scratch, target->view(), s.detect.data(),
                                        params);
        }));
        DetectInput out;
        // The caller gets its own copy, since the next call overwrites s.detect. Each 32-bit word
        // holds one pixel and becomes four bytes.
        out.pixels.resize(s.detect.size() * 4);
        std::memcpy(out.pixels.data(), s.detect.data(), out.pixels.size());
        out.width = w;
        out.height = h;
        out.origin_x = fit.origin.x;
        out.origin_y = fit.origin.y;
        out.scale = params.scale;
        detect_input = std::move(out);
    }
    return std::pair{StagedFrame(s.pool, std::move(*target), out_w, out_h),
                     std::move(detect_input)};
}

core::Result<PixelBuffer> Compositor::render(const StagedFrame& frame, const RenderParams& params) {
    State& s = *s_;
    const Texture* staged = frame.texture();
    if (staged == nullptr) return core::fail("leeres Bild");
    const std::uint32_t W = frame.width(), H = frame.height();
    // The size comes from the frame, so rendering one that was staged before a size change
    // switches the pools back to that frame's size.
    KV_TRY(s.output_pool_for(W, H));
    PixelBuffer out = KV_TRY(s.output_pool->acquire(), "Ausgabepuffer");
    // The composite kernel converts with BT.709 weights, and the buffer has to carry the matching
    // description for its reader.
    out.set_attachments(Attachments::bt709());

    // Blackout overrides the other settings, and without the full switch or a rect no pixel takes
    // its colour from the small texture.
    const bool needs_small = !params.blackout && (params.full || !params.rects.empty());
    std::span<const core::CensorRect> rects = params.rects;
    // The image style places one picture per rect, so it works on the merged list. The result is
    // kept in State because `rects` only points at it.
    if (params.style == 3) {
        s.merged = merge_overlapping(params.rects);
        rects = s.merged;
    }

    // A strength that is not a number hides as strongly as the setting allows.
    const float strength = std::isnan(params.strength) ? 1.0f : params.strength;
    // The divisor runs from 4 at strength 0 to 24 at strength 1. At 0.5 it is 14, which turns 1920
    // by 1080 into 137 by 77; the larger the divisor, the less detail is left.
    const auto d =
        static_cast<std::uint32_t>(std::round(std::clamp(strength, 0.0f, 1.0f) * 20.0f + 4.0f));
    const std::uint32_t small_w = std::max(W / d, 4u), small_h = std::max(H / d, 4u);
    // Both textures are made before either is stored, so a failure keeps the old pair and its
    // size. A pair that is not needed just now is also kept, which spares a new allocation when
    // the censoring comes back.
    if (needs_small && (!s.small || s.small_w != small_w || s.small_h != small_h)) {
        Texture a = KV_TRY(new_texture(small_w, small_h, TexFormat::RGBA16Float));
        Texture b = KV_TRY(new_texture(small_w, small_h, TexFormat::RGBA16Float));
        s.small.emplace(std::move(a), std::move(b));
        s.small_w = small_w;
        s.small_h = small_h;
    } else if (!needs_small && !s.small) {
        // The views taken below need a pair to exist even if nothing samples it, so a tiny one is
        // made. Its recorded size of 4 by 4 makes the next render that needs a real pair replace
        // it.
        Texture a = KV_TRY(new_texture(4, 4, TexFormat::RGBA16Float));
        Texture b = KV_TRY(new_texture(4, 4, TexFormat::RGBA16Float));
        s.small.emplace(std::move(a), std::move(b));
        s.small_w = s.small_h = 4;
    }

    if (out.plane_count() != 2 || out.plane_data(0) == nullptr || out.plane_data(1) == nullptr)
        return core::fail("Textur aus Pixelpuffer: leere Ebene");
    const TextureView luma = mutable_view(out, TexFormat::R8Unorm, W, H, 0);
    const TextureView chroma = mutable_view(out, TexFormat::RG8Unorm, W / 2, H / 2, 1);

    CompositeParams cp{};
    cp.out_size = {static_cast<float>(W), static_cast<float>(H)};
    cp.rect_count = static_cast<std::uint32_t>(std::min(rects.size(), kMaxRects));
    cp.style = params.style;
    cp.full = params.full ? 1 : 0;
    cp.blackout = params.blackout ? 1 : 0;
    // The block size grows with the output width, so the mosaic looks equally coarse at any
    // resolution. Strength 0.5 gives 44 pixels at a width of 1920 and about 29 at 1280.
    cp.pixel_block = static_cast<float>(W) / 1920.0f * (strength * 56.0f + 16.0f);
    cp.color = {params.color[0] / 255.0f, params.color[1] / 255.0f, params.color[2] / 255.0f, 1.0f};
    cp.image_size = s.has_image
                        ? Float2{static_cast<float>(s.image_w), static_cast<float>(s.image_h)}
                        : Float2{1, 1};
    cp.has_image = s.has_image ? 1 : 0;
    for (std::uint32_t i = 0; i < cp.rect_count; ++i)
        cp.rects[i].r = {rects[i].x, rects[i].y, rects[i].w, rects[i].h};

    const TextureView& small_a = s.small->first.view();
    const TextureView& small_b = s.small->second.view();
    KV_TRY(compute::gpu_wait([&] {
        if ((params.style == 0 || params.style == 1) && needs_small)
            kernels::fast::downsample(*s.device, s.scratch, staged->view(), small_a);
        // The first pass blurs along x from a to b, the second along y from b back to a. The
        // result must end in small_a, because that is the one the composite reads.
        if (params.style == 0 && needs_small) {
            BlurParams bp;
            bp.sigma = 2.5f;
            bp.radius = 6;
            bp.dir = {1, 0};
            kernels::fast::blur(*s.device, s.scratch, small_a, small_b, bp);
            bp.dir = {0, 1};
            kernels::fast::blur(*s.device, s.scratch, small_b, small_a, bp);
        }
        kernels::fast::composite_nv12(*s.device, s.scratch, staged->view(), small_a, luma, chroma,
                                      s.image.view(), cp);
    }));
    return out;
}

// ---------------------------------------------------------------------------
// FrameInputs

FrameInputs::FrameInputs(std::shared_ptr<compute::Device> device) : device_(std::move(device)) {}

FrameInputs::CacheInfo FrameInputs::cache_info() const {
    return {classify_.count, text_.count, lines_.count, sigs_.count, made_};
}

// Returns a buffer of exactly `count` elements, reusing the old one when the count is the same;
// made_ counts the new allocations. The vector's own size is compared as well, since a move can
// empty it while count stays. A failed allocation leaves the cache unchanged. Old contents are not
// cleared, so the kernel must write every element that is read later.
template <class T>
core::Result<T*> FrameInputs::take(Cache<T>& cache, std::size_t count, const char* error) {
    if (cache.count != count || cache.buffer.size() != count) {
        try {
            std::vector<T> fresh(count);
            cache.buffer = std::move(fresh);
        } catch (const std::bad_alloc&) {
            return core::fail(error);
        } catch (const std::length_error&) {
            return core::fail(error);
        }
        cache.count = count;
        ++made_;
    }
    return cache.buffer.data();
}

core::Result<std::span<const std::uint8_t>> FrameInputs::text_input(const StagedFrame& frame,
                                                                    std::uint32_t w,
                                                                    std::uint32_t h, float scale) {
    const Texture* tex = frame.texture();
    if (tex == nullptr) return core::fail("leeres Bild");
    std::uint32_t* const buf = KV_TRY(take(text_, static_cast<std::size_t>(w) * h, "Puffer"));
    TextParams params;
    params.w = w;
    params.h = h;
    params.scale = scale;
    KV_TRY(compute::gpu_wait(
        [&] { kernels::fast::text_input(*device_, scratch_, tex->view(), buf, params); }));
    // The span points into text_, so the next text_input call overwrites it or, with another size,
    // leaves it dangling. The other methods here lend their own buffers on the same terms.
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(buf),
                                         static_cast<std::size_t>(w) * h * 4);
}

core::Result<std::span<const float>> FrameInputs::text_lines(
    const StagedFrame& frame, std::span<const std::array<float, 4>> lines,
    std::span<const std::uint32_t> widths, std::uint32_t width) {
    const Texture* tex = frame.texture();
    if (tex == nullptr) return core::fail("leeres Bild");
    const std::size_t n = lines.size();
    if (n == 0) return std::span<const float>();
    // Each line gets width * 144 floats: 3 lines at width 320 take 138240.
    float* const buf = KV_TRY(take(lines_, n * width * 144, "Puffer"));
    // One width per line; a shorter list would make the kernel read past it.
    if (widths.size() < n) return core::fail("leere Daten");
    std::vector<Float4Block> line_blocks(n);
    for (std::size_t i = 0; i < n; ++i)
        line_blocks[i] = {lines[i][0], lines[i][1], lines[i][2], lines[i][3]};
    std::vector<float> fwidths(n);
    for (std::size_t i = 0; i < n; ++i) fwidths[i] = static_cast<float>(widths[i]);
    LinesParams params;
    params.width = width;
    params.count = static_cast<std::uint32_t>(n);
    KV_TRY(compute::gpu_wait([&] {
        kernels::fast::text_lines(*device_, scratch_, tex->view(), buf, params, line_blocks.data(),
                                  fwidths.data());
    }));
    return std::span<const float>(buf, n * width * 144);
}

core::Result<std::span<const float>> FrameInputs::classify_input(
    const StagedFrame& frame, std::span<const std::array<float, 3>> crops, std::uint32_t size) {
    const Texture* tex = frame.texture();
    if (tex == nullptr) return core::fail("leeres Bild");
    const std::size_t n = crops.size();
    // Zero when there are no crops or the size is 0; both give an empty span and no kernel run.
    // Four crops of size 224 need 602112 floats.
    const std::size_t b = n * size * size * 3;
    if (b == 0) return std::span<const float>();
    float* const buf = KV_TRY(take(classify_, b, "Klassifikator-Puffer"));
    std::vector<Float4Block> blocks(n);
    // The kernel takes blocks of four floats, so the three crop values are padded with a zero.
    for (std::size_t i = 0; i < n; ++i) blocks[i] = {crops[i][0], crops[i][1], crops[i][2], 0.0f};
    ClassifyParams params;
    params.size = size;
    params.count = static_cast<std::uint32_t>(n);
    KV_TRY(compute::gpu_wait([&] {
        kernels::fast::classify_input(*device_, scratch_, tex->view(), buf, params, blocks.data());
    }));
    return std::span<const float>(buf, b);
}

core::Result<std::span<const float>> FrameInputs::text_sigs(
    const StagedFrame& frame, std::span<const std::array<float, 4>> lines) {
    const Texture* tex = frame.texture();
    if (tex == nullptr) return core::fail("leeres Bild");
    const std::size_t n = lines.size();
    if (n == 0) return std::span<const float>();
    // Each line yields 256 floats, stored one line after another in the order of `lines`.
    float* const buf = KV_TRY(take(sigs_, n * 256, "Puffer"));
    std::vector<Float4Block> blocks(n);
    for (std::size_t i = 0; i < n; ++i)
        blocks[i] = {lines[i][0], lines[i][1], lines[i][2], lines[i][3]};
    KV_TRY(compute::gpu_wait([&] {
        kernels::fast::text_sig(*device_, scratch_, tex->view(), buf, static_cast<std::uint32_t>(n),
                                blocks.data());
    }));
    return std::span<const float>(buf, n * 256);
}

}  // namespace kestrovane::media
