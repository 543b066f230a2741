#pragma once
// Resizes NV12 frames: the whole source picture onto the whole destination, bilinear, with texel
// centres at +0.5 and edges clamped. The tables for a pair of sizes are made once and kept, so a
// steady stream of frames allocates nothing.

#include <kestrovane/camera_service/image_buffer.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrovane::camera_service {

class PixelTransferSession {
public:
    static Status create(std::unique_ptr<PixelTransferSession>& out);
    // kInvalidArgument for frames that are not NV12, kIllegalOperation for a read-only
    // destination, -ENOMEM when a frame's memory cannot be mapped.
    Status transfer_image(const ImageBuffer& source, ImageBuffer& destination);

private:
    PixelTransferSession() = default;
    struct Axis {
        std::vector<std::uint32_t> index;   // first source sample (in elements)
        std::vector<std::uint16_t> weight;  // weight of the next sample, 0..256
    };
    struct Plane {
        std::int32_t src_w = 0, src_h = 0, dst_w = 0, dst_h = 0;
        int channels = 1;
        Axis x, y;
    };
    void prepare(Plane& plane, std::int32_t sw, std::int32_t sh, std::int32_t dw, std::int32_t dh, int channels);
    void scale(const Plane& plane, const std::uint8_t* src, std::uint32_t src_stride, std::uint8_t* dst,
               std::uint32_t dst_stride);

    Plane luma_, chroma_;
    std::vector<std::uint16_t> row_;
};

}  // namespace kestrovane::camera_service
