#pragma once
// Resizes NV12 frames: the whole source picture onto the whole destination, bilinear, with texel
// centres at +0.5 and edges clamped. The tables for a pair of sizes are made once and kept, so a
// steady stream of frames allocates nothing. The rows are shared out among a few worker threads
// of the session (up to four, no more than the machine has cores), so a frame's latency stays low.

#include <kestrovane/camera_service/image_buffer.hpp>
#include <kestrovane/core/thread.hpp>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace kestrovane::camera_service {

class PixelTransferSession {
public:
    static Status create(std::unique_ptr<PixelTransferSession>& out);
    ~PixelTransferSession();
    PixelTransferSession(const PixelTransferSession&) = delete;
    PixelTransferSession& operator=(const PixelTransferSession&) = delete;

    // kInvalidArgument for frames that are not NV12, kIllegalOperation for a read-only
    // destination, -ENOMEM when a frame's memory cannot be mapped. One transfer at a time.
    Status transfer_image(const ImageBuffer& source, ImageBuffer& destination);

    std::size_t bands() const { return bands_.size(); }

private:
    PixelTransferSession() = default;
    struct Axis {
        std::vector<std::uint32_t> index;   // first source sample (in elements)
        std::vector<std::uint16_t> weight;  // weight of the next sample, 0..256
    };
    // Eight output samples of one row resampled across at once: byte shuffles that pick each
    // sample's two source bytes out of 16 loaded from `base`, and the two weights.
    struct alignas(16) Block {
        std::uint8_t pick_a[16];
        std::uint8_t pick_b[16];
        std::uint16_t weight_a[8];
        std::uint16_t weight_b[8];
        std::uint32_t base;
        bool vector;  // false: the samples lie too far apart, or too near the row's end
    };
    struct Plane {
        std::int32_t src_w = 0, src_h = 0, dst_w = 0, dst_h = 0;
        int channels = 1;
        Axis x, y;
        std::vector<Block> blocks;
    };
    struct Band {
        std::vector<std::uint16_t> rows[2];
    };
    struct Job {
        const std::uint8_t* src[2];
        std::uint32_t src_stride[2];
        std::uint8_t* dst[2];
        std::uint32_t dst_stride[2];
    };
    void prepare(Plane& plane, std::int32_t sw, std::int32_t sh, std::int32_t dw, std::int32_t dh,
                 int channels);
    void scale(const Plane& plane, const std::uint8_t* src, std::uint32_t src_stride,
               std::uint8_t* dst, std::uint32_t dst_stride, Band& band, std::int32_t row_begin,
               std::int32_t row_end);
    static void resample_row_ssse3(const Plane& plane, const std::uint8_t* src, std::uint16_t* out);
    void run_band(std::size_t index);
    void worker(std::size_t index, std::stop_token stop);

    // Written by the caller of transfer_image before it starts a generation, read by the workers
    // until they report it done.
    Plane luma_, chroma_;
    std::vector<Band> bands_;
    Job job_{};

    // Guarded by mutex_: the generation the workers are to run and how many have not finished it.
    std::mutex mutex_;
    std::condition_variable_any start_cv_;
    std::condition_variable done_cv_;
    std::uint64_t generation_ = 0;
    std::size_t pending_ = 0;

    // Worker i runs band i + 1; they stop through their stop token when the session is dropped.
    std::vector<core::NamedThread> workers_;
};

}  // namespace kestrovane::camera_service
