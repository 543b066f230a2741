#include "kestrovane/detect/session.hpp"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include <onnxruntime_c_api.h>

#include "kestrovane/core/log.hpp"
#include "kestrovane/core/panic.hpp"
#include "kestrovane/core/settings.hpp"
#include "kestrovane/core/thread.hpp"
#include "kestrovane/core/utf8.hpp"
#include "ort.hpp"

namespace kestrovane::detect {

namespace fs = std::filesystem;

namespace {

std::mutex& session_lock() {
    static std::mutex lock;
    return lock;
}

// The one environment of the process. Created by the first build, under the session lock, and
// never torn down: sessions of other threads may outlive any owner we could give it.
OrtEnv* g_env = nullptr;

// On its first environment the runtime starts its telemetry, which keeps a device id and an event
// database under the user's cache folder (Microsoft/DeveloperTools/.onnxruntime) to upload later;
// a privacy tool must leave neither. DisableTelemetryEvents comes too late for that: it needs the
// environment and only mutes events. The runtime's documented switch is ORT_DISABLE_TELEMETRY,
// read once at that start. Its documented value is "1"; any other value, even one the runtime
// happens to accept today, is replaced, so that no setting of the user's turns the files back on.
// It is set while the program starts, before any thread exists: setenv beside another thread's
// getenv or posix_spawn is a data race, and the first model loads on a worker thread.
bool keep_runtime_telemetry_off() {
    constexpr const char* kVariable = "ORT_DISABLE_TELEMETRY";
    if (const char* value = std::getenv(kVariable);
        value == nullptr || std::string_view(value) != "1") {
        ::setenv(kVariable, "1", 1);
    }
    return true;
}
[[maybe_unused]] const bool kRuntimeTelemetryOff = keep_runtime_telemetry_off();

Result<OrtEnv*> environment() {
    if (g_env == nullptr) {
        OrtEnv* env = nullptr;
        KV_TRY(ort_check(ort().CreateEnv(ORT_LOGGING_LEVEL_WARNING, "kestrovane", &env)));
        g_env = env;
    }
    return g_env;
}

OrtAllocator* default_allocator() {
    OrtAllocator* allocator = nullptr;
    // Never fails for the default CPU allocator.
    if (auto got = ort_check(ort().GetAllocatorWithDefaultOptions(&allocator)); !got) {
        core::panic("Standard-Allokator: " + got.error().full_text());
    }
    return allocator;
}

Result<std::vector<std::string>> io_names(OrtSession* session, bool inputs) {
    std::size_t count = 0;
    KV_TRY(ort_check(inputs ? ort().SessionGetInputCount(session, &count)
                            : ort().SessionGetOutputCount(session, &count)));
    OrtAllocator* allocator = default_allocator();
    std::vector<std::string> names;
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        KV_TRY(ort_check(inputs ? ort().SessionGetInputName(session, i, allocator, &name)
                                : ort().SessionGetOutputName(session, i, allocator, &name)));
        names.emplace_back(name);
        // The name is ours once copied; a failure to free it leaves nothing to act on.
        (void)ort_check(ort().AllocatorFree(allocator, name));
    }
    return names;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Model search.

std::vector<fs::path> model_candidates(std::string_view file_name) {
    std::vector<fs::path> out;
    const fs::path name{std::string(file_name)};
    if (const char* dir = std::getenv("KESTROVANE_MODELS");
        dir != nullptr && core::utf8::valid(dir)) {
        out.push_back(fs::path(dir) / name);
    }
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) {
        const fs::path parent = exe.parent_path();
        out.push_back(parent / "../Resources/models" / name);
        out.push_back(parent / "models" / name);
        out.push_back(parent / "../../models" / name);
    }
    out.push_back(fs::path("models") / name);
    out.push_back(fs::path(KESTROVANE_SOURCE_MODELS) / name);
    return out;
}

std::optional<fs::path> find_model(std::string_view file_name) {
    for (const fs::path& candidate : model_candidates(file_name)) {
        std::error_code ec;
        if (!fs::is_regular_file(candidate, ec)) continue;
        fs::path resolved = fs::canonical(candidate, ec);
        if (ec) return std::nullopt;
        return resolved;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Errors.

Error missing_file_error(std::string_view file_name) {
    return Error("Modell " + std::string(file_name) +
                 " nicht gefunden (scripts/fetch-models.sh ausführen)");
}

std::string_view detector_file(core::DetectorModel model) {
    return model == core::DetectorModel::Fast ? "320n.onnx" : "640m.onnx";
}

Error model_missing(core::DetectorModel model) { return missing_file_error(detector_file(model)); }

Error inference_error(std::string_view runtime_message) {
    return Error("Inferenz: " + std::string(runtime_message));
}

// ---------------------------------------------------------------------------------------------
// Session settings.

int cpu_thread_count(std::optional<long> online_processors) {
    if (!online_processors || *online_processors <= 0) return 4;
    const long n = *online_processors;
    const long threads = n >= 6 ? n / 2 : 2;
    return static_cast<int>(threads > 8 ? 8 : threads);
}

int cpu_thread_count() {
    // The processors this process may use, not the machine's: pinned to two cores, a pool of
    // four would only take turns with the engine thread.
    return cpu_thread_count(static_cast<long>(core::usable_processors()));
}

std::string coreml_cache_name(const fs::path& model, std::span<const DimOverride> overrides) {
    std::string name = model.has_stem() ? model.stem().string() : std::string();
    for (const DimOverride& o : overrides) {
        name += "-";
        name += o.name;
        name += std::to_string(o.value);
    }
    return name;
}

// ---------------------------------------------------------------------------------------------
// Tensors.

Result<Tensor> float_tensor(std::span<const float> data, std::span<const std::int64_t> shape) {
    static OrtMemoryInfo* const cpu = [] {
        // Process-wide and never released, like the environment: tensors of other threads may
        // still be made while the process ends.
        OrtMemoryInfo* info = nullptr;
        if (auto made =
                ort_check(ort().CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &info));
            !made) {
            core::panic("CPU-Speicherbeschreibung: " + made.error().full_text());
        }
        return info;
    }();
    // The runtime only refuses memory that is too short; a longer buffer would be read in part
    // without a word, so that mismatch is refused here.
    std::size_t expected = 1;
    for (std::int64_t d : shape) expected *= d < 0 ? 0 : static_cast<std::size_t>(d);
    if (data.size() > expected) {
        return core::fail("Eingabelänge passt nicht zur Form: " + std::to_string(data.size()) +
                          " statt " + std::to_string(expected) + " Werte");
    }
    // The runtime's signature wants writable memory, but it never writes a graph input: the
    // caller's buffer is handed over as it is instead of being copied for every run.
    Tensor tensor;
    KV_TRY(ort_check(ort().CreateTensorWithDataAsOrtValue(
        cpu, const_cast<float*>(data.data()), data.size() * sizeof(float), shape.data(),
        shape.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, tensor.out())));
    return tensor;
}

// ---------------------------------------------------------------------------------------------
// Session.

Result<std::vector<std::int64_t>> Session::input_shape(std::size_t index) const {
    if (!session_ || index >= inputs_.size())
        return core::fail("Eingabe " + std::to_string(index) + " fehlt");
    TypeInfoOwner type;
    KV_TRY(ort_check(ort().SessionGetInputTypeInfo(session_.get(), index, type.out())));
    const OrtTensorTypeAndShapeInfo* info = nullptr;
    KV_TRY(ort_check(ort().CastTypeInfoToTensorInfo(type.get(), &info)));
    if (info == nullptr) return core::fail("Eingabe " + std::to_string(index) + " ist kein Tensor");
    std::size_t rank = 0;
    KV_TRY(ort_check(ort().GetDimensionsCount(info, &rank)));
    std::vector<std::int64_t> dims(rank);
    KV_TRY(ort_check(ort().GetDimensions(info, dims.data(), rank)));
    return dims;
}

Result<FloatOutput> Session::run(const std::string& input_name, const Tensor& input) const {
    if (outputs_.empty()) return core::fail("Modell hat keine Ausgabe");
    const char* in_names[] = {input_name.c_str()};
    const char* out_names[] = {outputs_.front().c_str()};
    const OrtValue* in_values[] = {input.get()};
    FloatOutput out;
    if (auto ran = ort_check(ort().Run(session_.get(), nullptr, in_names, in_values, 1, out_names,
                                       1, out.tensor.out()));
        !ran) {
        return core::fail(inference_error(ran.error().message()));
    }
    OrtValue* value = out.tensor.get();
    int is_tensor = 0;
    KV_TRY(ort_check(ort().IsTensor(value, &is_tensor)));
    if (is_tensor == 0) return core::fail("Modell-Ausgabe ist kein Tensor");
    TensorInfoOwner info;
    KV_TRY(ort_check(ort().GetTensorTypeAndShape(value, info.out())));
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    KV_TRY(ort_check(ort().GetTensorElementType(info.get(), &type)));
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
        return core::fail("Modell-Ausgabe ist nicht f32");
    std::size_t rank = 0;
    KV_TRY(ort_check(ort().GetDimensionsCount(info.get(), &rank)));
    out.shape.resize(rank);
    KV_TRY(ort_check(ort().GetDimensions(info.get(), out.shape.data(), rank)));
    std::size_t count = 0;
    KV_TRY(ort_check(ort().GetTensorShapeElementCount(info.get(), &count)));
    float* data = nullptr;
    if (count > 0) {
        KV_TRY(ort_check(ort().GetTensorMutableData(value, reinterpret_cast<void**>(&data))));
    }
    out.data = std::span<const float>(data, count);
    return out;
}

Result<Session> build_session(const fs::path& model, std::span<const DimOverride> overrides) {
    std::lock_guard lock(session_lock());
    const bool cpu_mode = std::getenv("KESTROVANE_CPU") != nullptr;

    OrtEnv* const env = KV_TRY(environment());

    SessionOptionsOwner options;
    KV_TRY(ort_check(ort().CreateSessionOptions(options.out())));
    for (const DimOverride& o : overrides) {
        KV_TRY(ort_check(
            ort().AddFreeDimensionOverrideByName(options.get(), o.name.c_str(), o.value)));
        if (!o.alias.empty()) {
            KV_TRY(ort_check(
                ort().AddFreeDimensionOverrideByName(options.get(), o.alias.c_str(), o.value)));
        }
    }
    // Basic, extended and layout optimisations; the header may predate the name of level 3.
    KV_TRY(ort_check(ort().SetSessionGraphOptimizationLevel(
        options.get(), static_cast<GraphOptimizationLevel>(3))));

    Provider provider = Provider::Cpu;
    if (!cpu_mode) {
        const std::string cache_name = coreml_cache_name(model, overrides);
        const fs::path cache = core::Settings::dir() / "coreml-cache" / cache_name;
        const std::string cache_text = cache.string();
        const char* keys[] = {"ModelFormat", "MLComputeUnits", "RequireStaticInputShapes",
                              "ModelCacheDirectory"};
        const char* values[] = {"MLProgram", "CPUAndGPU", "true", cache_text.c_str()};
        if (auto registered = ort_check(ort().SessionOptionsAppendExecutionProvider(
                options.get(), "CoreML", keys, values, 4));
            !registered) {
            KV_DEBUG("kestrovane_detect", "CoreML nicht verfügbar, CPU: {}",
                     registered.error().message());
        } else {
            provider = Provider::CoreML;
            // Only a registered provider fills the cache; where there is none, no folder is left
            // behind.
            std::error_code ec;
            fs::create_directories(cache, ec);
        }
    }
    // A session that ends up on the CPU gets the CPU thread count even when CoreML was asked for.
    const int threads = provider == Provider::CoreML ? kCoreMLThreads : cpu_thread_count();
    KV_TRY(ort_check(ort().SetIntraOpNumThreads(options.get(), threads)));
    // The pool's threads would otherwise spin between runs, holding whole cores that the engine
    // thread and the compositor need for every frame; a model runs a few milliseconds at a time.
    KV_TRY(ort_check(
        ort().AddSessionConfigEntry(options.get(), "session.intra_op.allow_spinning", "0")));

    const std::string context = "Modell laden: " + model.string();
    std::error_code ec;
    if (!fs::exists(model, ec)) {
        return core::fail(
            Error("File at `" + model.string() + "` does not exist").context(context));
    }
    Session session;
    KV_TRY(
        ort_check(ort().CreateSession(env, model.c_str(), options.get(), session.session_.out())),
        context);
    session.provider_ = provider;
    session.intra_threads_ = threads;
    session.inputs_ = KV_TRY(io_names(session.session_.get(), true));
    session.outputs_ = KV_TRY(io_names(session.session_.get(), false));
    return session;
}

Result<std::string> first_input(const Session& session) {
    if (session.inputs().empty()) return core::fail("Modell hat keine Eingabe");
    return session.inputs().front();
}

}  // namespace kestrovane::detect
