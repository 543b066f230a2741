#pragma once

// Model files and ONNX Runtime sessions: the search for a model file, the one place sessions are
// built (process-wide lock, one runtime environment, provider choice, thread counts, free-dimension
// overrides) and the errors every model wrapper reports.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrovane/core/error.hpp"
#include "kestrovane/core/types.hpp"
#include "kestrovane/detect/ort_owner.hpp"

namespace kestrovane::detect {

using core::Error;
using core::Result;

// Fixes one free (symbolic) dimension of a model's inputs before the session is built. `alias` is a
// second spelling of the same dimension (empty: none): it is registered with the same value, so a
// model exported under either name gets the static shape, but it is no part of the
// compilation-cache name, which follows `name`.
struct DimOverride {
    std::string name;
    std::int64_t value = 0;
    std::string alias{};
};

enum class Provider { CoreML, Cpu };

// ---------------------------------------------------------------------------------------------
// Model search.

// The places a model file is looked for, in order (existing or not).
std::vector<std::filesystem::path> model_candidates(std::string_view file_name);

// The first candidate that is a regular file (links followed), absolute with every link resolved;
// none when no candidate is a file or the winner cannot be resolved.
std::optional<std::filesystem::path> find_model(std::string_view file_name);

// ---------------------------------------------------------------------------------------------
// Errors.

// "Modell <file> nicht gefunden (scripts/fetch-models.sh ausführen)".
Error missing_file_error(std::string_view file_name);
// The missing-file error of the detector file for a model variant.
Error model_missing(core::DetectorModel model);
// "Inferenz: " followed by the runtime's message.
Error inference_error(std::string_view runtime_message);

// File name of the body-part detector for a model variant.
std::string_view detector_file(core::DetectorModel model);

// ---------------------------------------------------------------------------------------------
// Session settings, exposed so their rules can be checked on their own.

// Intra-op threads on the CPU provider for a count of online processors (none or 0: unknown).
int cpu_thread_count(std::optional<long> online_processors);
// Intra-op threads for this machine on the CPU provider.
int cpu_thread_count();
// Intra-op threads when the CoreML provider runs the model.
inline constexpr int kCoreMLThreads = 2;

// Name of a model's compilation-cache folder: the file stem, then "-", name and value of every
// override in order.
std::string coreml_cache_name(const std::filesystem::path& model,
                              std::span<const DimOverride> overrides);

// ---------------------------------------------------------------------------------------------
// Tensors.

// Owner of one runtime value.
using Tensor = OrtOwner<OrtValue, ort_release::value>;

// An f32 output read out of its tensor; the data stays owned by `tensor`.
struct FloatOutput {
    Tensor tensor;
    std::vector<std::int64_t> shape;
    std::span<const float> data;
};

// Wraps caller memory as an f32 tensor of the given shape, without a copy. The memory must outlive
// the tensor; the runtime only reads it.
Result<Tensor> float_tensor(std::span<const float> data, std::span<const std::int64_t> shape);

// ---------------------------------------------------------------------------------------------
// A built session with the names of its inputs and outputs in model order. Builds are serialised
// by a process-wide lock; runs are not locked: a session is run only from the thread that owns the
// model holding it.

class Session {
public:
    Session() = default;

    [[nodiscard]] const std::vector<std::string>& inputs() const { return inputs_; }
    [[nodiscard]] const std::vector<std::string>& outputs() const { return outputs_; }
    [[nodiscard]] Provider provider() const { return provider_; }
    [[nodiscard]] int intra_threads() const { return intra_threads_; }

    // Shape of input `index` as the built session sees it; -1 for a dimension that is still free.
    [[nodiscard]] Result<std::vector<std::int64_t>> input_shape(std::size_t index) const;

    // Runs the session with one input under `input_name` and returns output 0 as f32 data. A
    // failed run is an inference error; a model without outputs or a non-f32 output is an error.
    [[nodiscard]] Result<FloatOutput> run(const std::string& input_name, const Tensor& input) const;

private:
    friend Result<Session> build_session(const std::filesystem::path&,
                                         std::span<const DimOverride>);

    SessionOwner session_;
    std::vector<std::string> inputs_;
    std::vector<std::string> outputs_;
    Provider provider_ = Provider::Cpu;
    int intra_threads_ = 0;
};

// The only way sessions are made.
Result<Session> build_session(const std::filesystem::path& model,
                              std::span<const DimOverride> overrides);

// Name of input 0, required of every model.
Result<std::string> first_input(const Session& session);

}  // namespace kestrovane::detect
