#include "kestrovane/detect/session.hpp"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>

#include <onnxruntime_c_api.h>

#include "kestrovane/core/log.hpp"
#include "kestrovane/core/settings.hpp"
#include "kestrovane/core/utf8.hpp"
#include "ort.hpp"

namespace kestrovane::detect {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Runtime access.

const OrtApi& ort() {
    // The header's API version is served by every newer runtime.
    static const OrtApi* api = OrtGetApiBase()->GetApi(ORT_API_VERSION);
    if (api == nullptr) {
        KV_ERROR("kestrovane_detect", "ONNX Runtime bietet API-Version {} nicht an",
                 ORT_API_VERSION);
        std::abort();
    }
    return *api;
}

std::optional<Error> status_error(OrtStatus* status) {
    if (status == nullptr) return std::nullopt;
    Error error(ort().GetErrorMessage(status));
    ort().ReleaseStatus(status);
    return error;
}

std::string status_message(OrtStatus* status) {
    std::string text = ort().GetErrorMessage(status);
    ort().ReleaseStatus(status);
    return text;
}

namespace {

struct OptionsOwner {
    OrtSessionOptions* ptr = nullptr;
    ~OptionsOwner() {
        if (ptr != nullptr) ort().ReleaseSessionOptions(ptr);
    }
};

struct TypeInfoOwner {
    OrtTypeInfo* ptr = nullptr;
    ~TypeInfoOwner() {
        if (ptr != nullptr) ort().ReleaseTypeInfo(ptr);
    }
};

struct ShapeInfoOwner {
    OrtTensorTypeAndShapeInfo* ptr = nullptr;
    ~ShapeInfoOwner() {
        if (ptr != nullptr) ort().ReleaseTensorTypeAndShapeInfo(ptr);
    }
};

std::mutex& session_lock() {
    static std::mutex lock;
    return lock;
}

// The one environment of the process. Created by the first build, under the session lock, and
// never torn down: sessions of other threads may outlive any owner we could give it.
OrtEnv* g_env = nullptr;

Result<OrtEnv*> environment() {
    if (g_env == nullptr) {
        OrtEnv* env = nullptr;
        if (auto err =
                status_error(ort().CreateEnv(ORT_LOGGING_LEVEL_WARNING, "kestrovane", &env))) {
            return core::fail(std::move(*err));
        }
        g_env = env;
    }
    return g_env;
}

OrtAllocator* default_allocator() {
    OrtAllocator* allocator = nullptr;
    // Never fails for the default CPU allocator.
    if (auto err = status_error(ort().GetAllocatorWithDefaultOptions(&allocator))) std::abort();
    return allocator;
}

Result<std::vector<std::string>> io_names(OrtSession* session, bool inputs) {
    std::size_t count = 0;
    OrtStatus* status = inputs ? ort().SessionGetInputCount(session, &count)
                               : ort().SessionGetOutputCount(session, &count);
    if (auto err = status_error(status)) return core::fail(std::move(*err));
    OrtAllocator* allocator = default_allocator();
    std::vector<std::string> names;
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        status = inputs ? ort().SessionGetInputName(session, i, allocator, &name)
                        : ort().SessionGetOutputName(session, i, allocator, &name);
        if (auto err = status_error(status)) return core::fail(std::move(*err));
        names.emplace_back(name);
        if (OrtStatus* freed = ort().AllocatorFree(allocator, name)) ort().ReleaseStatus(freed);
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
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return cpu_thread_count(n > 0 ? std::optional<long>(n) : std::nullopt);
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

Tensor& Tensor::operator=(Tensor&& other) noexcept {
    if (this != &other) {
        if (value_ != nullptr) ort().ReleaseValue(value_);
        value_ = std::exchange(other.value_, nullptr);
    }
    return *this;
}

Tensor::~Tensor() {
    if (value_ != nullptr) ort().ReleaseValue(value_);
}

Result<Tensor> float_tensor(std::span<float> data, std::span<const std::int64_t> shape) {
    static OrtMemoryInfo* const cpu = [] {
        OrtMemoryInfo* info = nullptr;
        if (auto err = status_error(
                ort().CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &info))) {
            KV_ERROR("kestrovane_detect", "CPU-Speicherbeschreibung: {}", err->full_text());
            std::abort();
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
    OrtValue* value = nullptr;
    if (auto err = status_error(ort().CreateTensorWithDataAsOrtValue(
            cpu, data.data(), data.size() * sizeof(float), shape.data(), shape.size(),
            ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &value))) {
        return core::fail(std::move(*err));
    }
    return Tensor(value);
}

// ---------------------------------------------------------------------------------------------
// Session.

Session::Session(Session&& other) noexcept
    : session_(std::exchange(other.session_, nullptr)),
      inputs_(std::move(other.inputs_)),
      outputs_(std::move(other.outputs_)),
      provider_(other.provider_),
      intra_threads_(other.intra_threads_) {}

Session& Session::operator=(Session&& other) noexcept {
    if (this != &other) {
        if (session_ != nullptr) ort().ReleaseSession(session_);
        session_ = std::exchange(other.session_, nullptr);
        inputs_ = std::move(other.inputs_);
        outputs_ = std::move(other.outputs_);
        provider_ = other.provider_;
        intra_threads_ = other.intra_threads_;
    }
    return *this;
}

Session::~Session() {
    if (session_ != nullptr) ort().ReleaseSession(session_);
}

Result<std::vector<std::int64_t>> Session::input_shape(std::size_t index) const {
    if (session_ == nullptr || index >= inputs_.size())
        return core::fail("Eingabe " + std::to_string(index) + " fehlt");
    TypeInfoOwner type;
    if (auto err = status_error(ort().SessionGetInputTypeInfo(session_, index, &type.ptr))) {
        return core::fail(std::move(*err));
    }
    const OrtTensorTypeAndShapeInfo* info = nullptr;
    if (auto err = status_error(ort().CastTypeInfoToTensorInfo(type.ptr, &info)))
        return core::fail(std::move(*err));
    if (info == nullptr) return core::fail("Eingabe " + std::to_string(index) + " ist kein Tensor");
    std::size_t rank = 0;
    if (auto err = status_error(ort().GetDimensionsCount(info, &rank)))
        return core::fail(std::move(*err));
    std::vector<std::int64_t> dims(rank);
    if (auto err = status_error(ort().GetDimensions(info, dims.data(), rank)))
        return core::fail(std::move(*err));
    return dims;
}

Result<FloatOutput> Session::run(const std::string& input_name, const Tensor& input) const {
    if (outputs_.empty()) return core::fail("Modell hat keine Ausgabe");
    const char* in_names[] = {input_name.c_str()};
    const char* out_names[] = {outputs_.front().c_str()};
    const OrtValue* in_values[] = {input.get()};
    OrtValue* out_value = nullptr;
    if (OrtStatus* status =
            ort().Run(session_, nullptr, in_names, in_values, 1, out_names, 1, &out_value)) {
        return core::fail(inference_error(status_message(status)));
    }
    FloatOutput out{Tensor(out_value), {}, {}};
    int is_tensor = 0;
    if (auto err = status_error(ort().IsTensor(out_value, &is_tensor)))
        return core::fail(std::move(*err));
    if (is_tensor == 0) return core::fail("Modell-Ausgabe ist kein Tensor");
    ShapeInfoOwner info;
    if (auto err = status_error(ort().GetTensorTypeAndShape(out_value, &info.ptr)))
        return core::fail(std::move(*err));
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    if (auto err = status_error(ort().GetTensorElementType(info.ptr, &type)))
        return core::fail(std::move(*err));
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
        return core::fail("Modell-Ausgabe ist nicht f32");
    std::size_t rank = 0;
    if (auto err = status_error(ort().GetDimensionsCount(info.ptr, &rank)))
        return core::fail(std::move(*err));
    out.shape.resize(rank);
    if (auto err = status_error(ort().GetDimensions(info.ptr, out.shape.data(), rank)))
        return core::fail(std::move(*err));
    std::size_t count = 0;
    if (auto err = status_error(ort().GetTensorShapeElementCount(info.ptr, &count)))
        return core::fail(std::move(*err));
    float* data = nullptr;
    if (count > 0) {
        if (auto err = status_error(
                ort().GetTensorMutableData(out_value, reinterpret_cast<void**>(&data)))) {
            return core::fail(std::move(*err));
        }
    }
    out.data = std::span<const float>(data, count);
    return out;
}

Result<Session> build_session(const fs::path& model, std::span<const DimOverride> overrides) {
    std::lock_guard lock(session_lock());
    const bool cpu_mode = std::getenv("KESTROVANE_CPU") != nullptr;

    auto env = environment();
    if (!env) return core::fail(std::move(env.error()));

    OptionsOwner options;
    if (auto err = status_error(ort().CreateSessionOptions(&options.ptr)))
        return core::fail(std::move(*err));
    for (const DimOverride& o : overrides) {
        if (auto err = status_error(
                ort().AddFreeDimensionOverrideByName(options.ptr, o.name.c_str(), o.value))) {
            return core::fail(std::move(*err));
        }
    }
    // Basic, extended and layout optimisations; the header may predate the name of level 3.
    if (auto err = status_error(ort().SetSessionGraphOptimizationLevel(
            options.ptr, static_cast<GraphOptimizationLevel>(3)))) {
        return core::fail(std::move(*err));
    }

    Provider provider = Provider::Cpu;
    if (!cpu_mode) {
        const std::string cache_name = coreml_cache_name(model, overrides);
        const fs::path cache = core::Settings::dir() / "coreml-cache" / cache_name;
        const std::string cache_text = cache.string();
        const char* keys[] = {"ModelFormat", "MLComputeUnits", "RequireStaticInputShapes",
                              "ModelCacheDirectory"};
        const char* values[] = {"MLProgram", "CPUAndGPU", "true", cache_text.c_str()};
        if (OrtStatus* status = ort().SessionOptionsAppendExecutionProvider(options.ptr, "CoreML",
                                                                            keys, values, 4)) {
            KV_DEBUG("kestrovane_detect", "CoreML nicht verfügbar, CPU: {}",
                     status_message(status));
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
    if (auto err = status_error(ort().SetIntraOpNumThreads(options.ptr, threads)))
        return core::fail(std::move(*err));

    const std::string context = "Modell laden: " + model.string();
    std::error_code ec;
    if (!fs::exists(model, ec)) {
        return core::fail(
            Error("File at `" + model.string() + "` does not exist").context(context));
    }
    OrtSession* raw = nullptr;
    if (OrtStatus* status = ort().CreateSession(*env, model.c_str(), options.ptr, &raw)) {
        return core::fail(Error(status_message(status)).context(context));
    }
    Session session;
    session.session_ = raw;
    session.provider_ = provider;
    session.intra_threads_ = threads;
    auto inputs = io_names(raw, true);
    if (!inputs) return core::fail(std::move(inputs.error()));
    auto outputs = io_names(raw, false);
    if (!outputs) return core::fail(std::move(outputs.error()));
    session.inputs_ = std::move(*inputs);
    session.outputs_ = std::move(*outputs);
    return session;
}

Result<std::string> first_input(const Session& session) {
    if (session.inputs().empty()) return core::fail("Modell hat keine Eingabe");
    return session.inputs().front();
}

}  // namespace kestrovane::detect
