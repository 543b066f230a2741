#pragma once

// The nine compositor kernels, twice:
//  - reference: a per-pixel transcription of each kernel's arithmetic, the
//    definition of the right answer (used by tests and benchmarks only);
//  - fast: what the compositor runs; equal to the reference within one step
//    of an 8-bit value (1e-3 for float outputs). They exploit that every
//    four-sub-sample bilinear mean is separable: per-column and per-row taps
//    are computed once per geometry and kept in a KernelScratch.
// Bindings follow the kernels' table: textures, output buffers, parameter
// blocks. Every grid is exact.

#include <cstdint>
#include <memory>

#include "kestrovane/media/compositor/params.hpp"
#include "kestrovane/media/compute/device.hpp"
#include "kestrovane/media/compute/texture.hpp"

namespace kestrovane::media::kernels {

using compute::Device;
using compute::TextureView;

namespace reference {
void ingest(Device& dev, const TextureView& src, const TextureView& dst, const Fit& fit);
void downsample(Device& dev, const TextureView& src, const TextureView& dst);
void blur(Device& dev, const TextureView& src, const TextureView& dst, const BlurParams& params);
void composite_nv12(Device& dev, const TextureView& frame, const TextureView& small,
                    const TextureView& y_plane, const TextureView& uv_plane, const TextureView& img,
                    const CompositeParams& params);
void detect_input(Device& dev, const TextureView& frame, std::uint32_t* out,
                  const DetectParams& params);
void classify_input(Device& dev, const TextureView& frame, float* out, const ClassifyParams& params,
                    const Float4Block* crops);
void text_input(Device& dev, const TextureView& frame, std::uint32_t* out,
                const TextParams& params);
void text_lines(Device& dev, const TextureView& frame, float* out, const LinesParams& params,
                const Float4Block* lines, const float* widths);
void text_sig(Device& dev, const TextureView& frame, float* out, std::uint32_t count,
              const Float4Block* lines);
}  // namespace reference

// Tap tables and per-thread row buffers of the fast kernels. Kept by the
// owner of a pipeline (the compositor, each FrameInputs) so that a steady
// stream of frames of one geometry allocates nothing. Not shared between
// threads that dispatch.
class KernelScratch {
public:
    KernelScratch();
    ~KernelScratch();
    KernelScratch(KernelScratch&&) noexcept;
    KernelScratch& operator=(KernelScratch&&) noexcept;

    struct State;
    State& state() { return *state_; }

private:
    std::unique_ptr<State> state_;
};

namespace fast {
// The fast kernels read BGRA8Unorm frames and write the formats the
// compositor binds (BGRA8Unorm staged frames, RGBA16Float small textures,
// R8Unorm/RG8Unorm planes, RGBA8Unorm censor image).
void ingest(Device& dev, KernelScratch& scratch, const TextureView& src, const TextureView& dst,
            const Fit& fit);
void downsample(Device& dev, KernelScratch& scratch, const TextureView& src,
                const TextureView& dst);
void blur(Device& dev, KernelScratch& scratch, const TextureView& src, const TextureView& dst,
          const BlurParams& params);
void composite_nv12(Device& dev, KernelScratch& scratch, const TextureView& frame,
                    const TextureView& small, const TextureView& y_plane,
                    const TextureView& uv_plane, const TextureView& img,
                    const CompositeParams& params);
void detect_input(Device& dev, KernelScratch& scratch, const TextureView& frame, std::uint32_t* out,
                  const DetectParams& params);
void classify_input(Device& dev, KernelScratch& scratch, const TextureView& frame, float* out,
                    const ClassifyParams& params, const Float4Block* crops);
void text_input(Device& dev, KernelScratch& scratch, const TextureView& frame, std::uint32_t* out,
                const TextParams& params);
void text_lines(Device& dev, KernelScratch& scratch, const TextureView& frame, float* out,
                const LinesParams& params, const Float4Block* lines, const float* widths);
void text_sig(Device& dev, KernelScratch& scratch, const TextureView& frame, float* out,
              std::uint32_t count, const Float4Block* lines);
}  // namespace fast

}  // namespace kestrovane::media::kernels
