/*
 * Checks how a model file is looked up, how error texts read, how thread counts and cache folder
 * names are derived, and how inference sessions are built from model files. The search tests lay
 * out temporary folders, point KESTROVANE_MODELS or the working folder at them and compare the
 * path that comes back. The build tests load small test models and then ask the session for its
 * provider, threads, names and shapes. Environment variables, the working folder and the log level
 * belong to the whole process, so the tests change them within a scope and put them back before
 * the next case depends on them.
 */
#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "kestrovane/detect/session.hpp"
#include "kestrovane/detect/text.hpp"

namespace kestrovane::detect {
namespace {

using testing::EnvGuard;
using testing::TempDir;
namespace fs = std::filesystem;

// The single byte is no loadable model. That is enough here because the search is expected to
// accept a file by its place and kind, not by its content.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

// A name no real installation has, so only the places a test prepares can match.
constexpr const char* kName = "kv-search-probe.onnx";

TEST(FindModel, CandidatesInOrder) {
    EnvGuard env("KESTROVANE_MODELS", "/opt/kv-models");
    const auto c = model_candidates(kName);
    const fs::path exe_dir = fs::read_symlink("/proc/self/exe").parent_path();
    // Fatal on purpose: the indexed checks below would read past the end of a shorter list.
    ASSERT_EQ(c.size(), 6u);
    EXPECT_EQ(c[0], fs::path("/opt/kv-models") / kName);
    // Paths compare element by element, without resolving "..", so this holds only while the
    // candidate keeps its "../" part as written.
    EXPECT_EQ(c[1], exe_dir / "../Resources/models" / kName);
    EXPECT_EQ(c[2], exe_dir / "models" / kName);
    EXPECT_EQ(c[3], exe_dir / "../../models" / kName);
    EXPECT_EQ(c[4], fs::path("models") / kName);
    EXPECT_EQ(c[5], testing::real_models() / kName);
}

TEST(FindModel, NonUtf8VariableIsIgnored) {
    TempDir dir;
    // The bytes FF and FE occur nowhere in valid UTF-8, yet Linux accepts them in a file name, so
    // the folder can really be created.
    const std::string bad = dir.path().string() + "/\xff\xfe";
    touch(fs::path(bad) / kName);
    {
        EnvGuard env("KESTROVANE_MODELS", bad);
        // Five is the full list of six without the variable's entry. The file does exist in the
        // bad folder, so an empty search result shows that the variable was ignored, not that the
        // file was absent.
        EXPECT_EQ(model_candidates(kName).size(), 5u);
        EXPECT_FALSE(find_model(kName).has_value());
    }
    // The same folder under a valid name is searched.
    fs::rename(bad, dir.path() / "good");
    EnvGuard env("KESTROVANE_MODELS", (dir.path() / "good").string());
    EXPECT_EQ(find_model(kName), fs::canonical(dir.path() / "good" / kName));
}

TEST(FindModel, VariableFolderFirstThenWorkingFolder) {
    TempDir env_dir, work;
    const fs::path old_cwd = fs::current_path();
    // The candidate "models" is relative and follows the process's working folder. The old folder
    // has to be restored before the temporary one is removed at the end of the test.
    fs::current_path(work.path());
    touch(work.path() / "models" / kName);
    {
        // A variable folder without the file falls through to the working folder.
        EnvGuard env("KESTROVANE_MODELS", env_dir.path().string());
        EXPECT_EQ(find_model(kName), fs::canonical(work.path() / "models" / kName));
        // With the file there, the variable's folder wins.
        touch(env_dir.path() / kName);
        EXPECT_EQ(find_model(kName), fs::canonical(env_dir.path() / kName));
    }
    {
        EnvGuard env("KESTROVANE_MODELS", std::nullopt);
        EXPECT_EQ(find_model(kName), fs::canonical(work.path() / "models" / kName));
    }
    fs::current_path(old_cwd);
    // The file still exists under the temporary folder at this point. It is out of reach only
    // because the relative candidate now resolves against the old working folder.
    EXPECT_FALSE(find_model(kName).has_value());
}

TEST(FindModel, FoldersAreSkippedAndLinksResolved) {
    TempDir first, second, store;
    const fs::path old_cwd = fs::current_path();
    fs::current_path(second.path());
    touch(second.path() / "models" / kName);
    // A folder with the model's name is not a model.
    fs::create_directories(first.path() / kName);
    EnvGuard env("KESTROVANE_MODELS", first.path().string());
    EXPECT_EQ(find_model(kName), fs::canonical(second.path() / "models" / kName));

    // A link to a real file is taken and returned resolved.
    fs::remove(first.path() / kName);
    touch(store.path() / "real.onnx");
    // Creating a link throws if its name is taken, which is why the folder of the same name is
    // removed first.
    fs::create_symlink(store.path() / "real.onnx", first.path() / kName);
    const auto found = find_model(kName);
    ASSERT_TRUE(found.has_value());
    // The result carries the target's name, real.onnx, and not the name that was searched for.
    EXPECT_EQ(*found, fs::canonical(store.path() / "real.onnx"));
    EXPECT_TRUE(found->is_absolute());

    // A dangling link is not a file: the search goes on.
    fs::remove(store.path() / "real.onnx");
    EXPECT_EQ(find_model(kName), fs::canonical(second.path() / "models" / kName));
    fs::current_path(old_cwd);
}

TEST(FindModel, NothingFound) {
    EnvGuard env("KESTROVANE_MODELS", std::nullopt);
    EXPECT_FALSE(find_model("kv-no-such-model.onnx").has_value());
}

TEST(Errors, Texts) {
    EXPECT_EQ(model_missing(core::DetectorModel::Fast).full_text(),
              "Modell 320n.onnx nicht gefunden (scripts/fetch-models.sh ausführen)");
    EXPECT_EQ(model_missing(core::DetectorModel::Accurate).full_text(),
              "Modell 640m.onnx nicht gefunden (scripts/fetch-models.sh ausführen)");
    // Accurate and Max share one model file, so both report the same missing name.
    EXPECT_EQ(model_missing(core::DetectorModel::Max).full_text(),
              "Modell 640m.onnx nicht gefunden (scripts/fetch-models.sh ausführen)");
    EXPECT_EQ(missing_file_error("ocr-rec.onnx").full_text(),
              "Modell ocr-rec.onnx nicht gefunden (scripts/fetch-models.sh ausführen)");
    EXPECT_EQ(inference_error("boom").full_text(), "Inferenz: boom");
}

TEST(SessionSettings, CpuThreadCounts) {
    struct Case {
        std::optional<long> cpus;
        int threads;
    };
    // The expected values are half the CPUs, rounded down and held between 2 and 8: 5 gives 2, 12
    // gives 6, and 24 would give 12 but stops at 8. A count that is unknown, zero or negative
    // gives 4.
    const Case cases[] = {{1, 2},
                          {2, 2},
                          {4, 2},
                          {5, 2},
                          {6, 3},
                          {8, 4},
                          {10, 5},
                          {12, 6},
                          {16, 8},
                          {17, 8},
                          {24, 8},
                          {0, 4},
                          {std::nullopt, 4},
                          {-1, 4}};
    for (const Case& c : cases) {
        EXPECT_EQ(cpu_thread_count(c.cpus), c.threads)
            << (c.cpus ? std::to_string(*c.cpus) : "unknown");
    }
}

// The name is the file's stem followed by one "-" part for each override, in the order given.
// Folder and extension are dropped.
TEST(SessionSettings, CacheFolderNames) {
    EXPECT_EQ(coreml_cache_name("/m/640m.onnx", {}), "640m");
    EXPECT_EQ(coreml_cache_name("/m/320n.onnx", {}), "320n");
    const DimOverride scene[] = {
        {"batch_size", 5}, {"num_channels", 3}, {"height", 224}, {"width", 224}};
    EXPECT_EQ(coreml_cache_name("/m/nsfw-vit224.onnx", scene),
              "nsfw-vit224-batch_size5-num_channels3-height224-width224");
    // Dimension name and size are joined without a separator, so "DynamicDimension.08" is
    // dimension ".0" with size 8, and "DynamicDimension.1320" is ".1" with size 320.
    const DimOverride rec[] = {{"DynamicDimension.0", 8}, {"DynamicDimension.1", 320}};
    EXPECT_EQ(coreml_cache_name("/m/ocr-rec.onnx", rec),
              "ocr-rec-DynamicDimension.08-DynamicDimension.1320");
    // A second spelling of a dimension is no part of the name.
    const DimOverride det[] = {{text::kDim0, 1, text::kShippedDim0},
                               {text::kDim1, 352, text::kShippedDim1},
                               {text::kDim2, 640, text::kShippedDim2}};
    EXPECT_EQ(coreml_cache_name("/m/ocr-det.onnx", det),
              "ocr-det-DynamicDimension.01-DynamicDimension.1352-DynamicDimension.2640");
    EXPECT_EQ(coreml_cache_name("/m/noext", {}), "noext");
}

// Linux lists one entry per live thread of the process under /proc/self/task, so the result
// includes the calling thread.
std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

fs::path magenta() { return testing::test_models() / "detector" / "magenta.onnx"; }

// Debug lines of the component are captured while it lives.
class DebugLog {
public:
    // Members are initialised in the order they are declared, so the capture is in place before
    // the logger is fetched, and old_ can read the level through logger_.
    DebugLog() : logger_(core::log::logger("kestrovane_detect")), old_(logger_->level()) {
        logger_->set_level(spdlog::level::debug);
    }
    // The destructor body runs before the members are destroyed, so the level is restored while
    // the capture still exists.
    ~DebugLog() { logger_->set_level(old_); }
    // Recognises the attempt by the wording of the fallback message. If that text changes, the
    // case with the variable unset fails.
    bool asked_for_coreml() {
        return capture_.text().find("CoreML nicht verfügbar") != std::string::npos;
    }

private:
    testing::LogCapture capture_;
    std::shared_ptr<spdlog::logger> logger_;
    spdlog::level::level_enum old_;
};

TEST(BuildSession, CpuVariableDecidesWhetherCoreMLIsTried) {
    struct Case {
        std::optional<std::string> value;
        bool tries_coreml;
    };
    // Being set is what counts, not the value: even "" and "0" keep the session on the CPU.
    const Case cases[] = {{std::nullopt, true}, {"", false}, {"0", false}, {"1", false}};
    for (const Case& c : cases) {
        EnvGuard cpu("KESTROVANE_CPU", c.value);
        // A fresh capture for each case keeps the message of the first one from counting for those
        // after it.
        DebugLog log;
        ASSERT_TRUE(build_session(magenta(), {}).has_value());
        EXPECT_EQ(log.asked_for_coreml(), c.tries_coreml)
            << (c.value ? "\"" + *c.value + "\"" : "unset");
    }
}

TEST(BuildSession, CpuModeWithEmptyVariable) {
    TempDir settings;
    EnvGuard xdg("XDG_CONFIG_HOME", settings.path().string());
    EnvGuard cpu("KESTROVANE_CPU", "");
    auto session = build_session(magenta(), {});
    ASSERT_TRUE(session.has_value()) << session.error().full_text();
    EXPECT_EQ(session->provider(), Provider::Cpu);
    EXPECT_EQ(session->intra_threads(), cpu_thread_count());
    EXPECT_EQ(session->inputs(), std::vector<std::string>{"images"});
    EXPECT_EQ(session->outputs(), std::vector<std::string>{"output0"});
}

TEST(BuildSession, AbsentAcceleratorFallsBackToCpuThreads) {
    // CoreML is asked for, but this runtime has no such provider: the session runs on the CPU and
    // must not be starved to the accelerator's two threads.
    TempDir settings;
    EnvGuard xdg("XDG_CONFIG_HOME", settings.path().string());
    EnvGuard cpu("KESTROVANE_CPU", std::nullopt);
    // The process's first build also creates the runtime environment, which has threads of its own.
    ASSERT_TRUE(build_session(magenta(), {}).has_value());
    // The session of the warm-up build was a temporary and is already gone, so its pool does not
    // count here, while the threads of the lasting environment do.
    const std::size_t before = thread_count();
    // This session must stay alive until the threads are counted again. With 8 CPUs it is set to 4
    // threads, and the count rises by 3 because the caller is the fourth.
    auto session = build_session(magenta(), {});
    ASSERT_TRUE(session.has_value()) << session.error().full_text();
    EXPECT_EQ(session->provider(), Provider::Cpu);
    EXPECT_EQ(session->intra_threads(), cpu_thread_count());
    // The runtime's intra-op pool really has that many threads (the caller's thread is one of
    // them).
    EXPECT_EQ(thread_count() - before, static_cast<std::size_t>(cpu_thread_count() - 1));
    // No cache folder is left behind for a provider that never ran.
    EXPECT_FALSE(fs::exists(settings.path() / "Kestrovane" / "coreml-cache"));
}

TEST(BuildSession, OverridesFixTheShippedTextModelsShapes) {
    testing::require_text_models();
    const fs::path det = testing::real_models() / "ocr-det.onnx";
    auto free_session = build_session(det, {});
    ASSERT_TRUE(free_session.has_value()) << free_session.error().full_text();
    // A size of -1 marks a free dimension; the 3 is fixed in the model itself.
    EXPECT_EQ(free_session->input_shape(0).value(), (std::vector<std::int64_t>{-1, 3, -1, -1}));

    // Under the other spelling alone the shipped file keeps its free dimensions.
    const DimOverride plain[] = {{text::kDim0, 1}, {text::kDim1, 352}, {text::kDim2, 640}};
    auto unfixed = build_session(det, plain);
    ASSERT_TRUE(unfixed.has_value()) << unfixed.error().full_text();
    EXPECT_EQ(unfixed->input_shape(0).value(), (std::vector<std::int64_t>{-1, 3, -1, -1}));

    // The alias fixes them, and a name the model does not declare is no error.
    const DimOverride overrides[] = {{text::kDim0, 1, text::kShippedDim0},
                                     {text::kDim1, 352, text::kShippedDim1},
                                     {text::kDim2, 640, text::kShippedDim2}};
    auto fixed = build_session(det, overrides);
    ASSERT_TRUE(fixed.has_value()) << fixed.error().full_text();
    EXPECT_EQ(fixed->input_shape(0).value(), (std::vector<std::int64_t>{1, 3, 352, 640}));

    const fs::path rec = testing::real_models() / "ocr-rec.onnx";
    const DimOverride rec_overrides[] = {{text::kDim0, 8, text::kShippedDim0},
                                         {text::kDim1, 320, text::kShippedDim1}};
    auto reader = build_session(rec, rec_overrides);
    ASSERT_TRUE(reader.has_value()) << reader.error().full_text();
    // Only the batch of 8 and the width of 320 come from the overrides; 3 and 48 are already fixed
    // in the file.
    EXPECT_EQ(reader->input_shape(0).value(), (std::vector<std::int64_t>{8, 3, 48, 320}));
}

TEST(BuildSession, LoadErrors) {
    const fs::path broken = testing::test_models() / "broken";
    struct Case {
        fs::path path;
        std::string cause;  // exact cause where the runtime's wording is ours
    };
    const Case cases[] = {
        {broken / "garbage.onnx", ""},
        {broken / "empty.onnx", ""},
        {broken / "gone.onnx", "File at `" + (broken / "gone.onnx").string() + "` does not exist"},
    };
    for (const Case& c : cases) {
        auto session = build_session(c.path, {});
        ASSERT_FALSE(session.has_value()) << c.path;
        const auto chain = session.error().chain();
        // The chain is the outer message with the path, then the cause. The check is fatal because
        // both entries are indexed below.
        ASSERT_EQ(chain.size(), 2u) << session.error().full_text();
        EXPECT_EQ(chain[0], "Modell laden: " + c.path.string());
        EXPECT_FALSE(chain[1].empty());
        // An empty cause means that only the presence of some text is checked, so the runtime may
        // word it freely.
        if (!c.cause.empty()) {
            EXPECT_EQ(chain[1], c.cause);
        }
    }
}

TEST(BuildSession, ModelWithoutInputIsRefusedByLoaders) {
    auto session = build_session(testing::test_models() / "broken" / "no-input.onnx", {});
    ASSERT_TRUE(session.has_value()) << session.error().full_text();
    EXPECT_TRUE(session->inputs().empty());
    // Building succeeds for such a model; the refusal comes from first_input, which loaders have
    // to check.
    EXPECT_FALSE(first_input(*session).has_value());
}

TEST(BuildSession, ConcurrentBuildsAllSucceed) {
    std::vector<std::thread> threads;
    // Elements of type char are separate memory locations that threads may write at the same time.
    // A vector of bool packs its elements into shared bits, and these writes would race.
    std::vector<char> ok(6, 0);
    for (std::size_t i = 0; i < ok.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&, i] { ok[i] = build_session(magenta(), {}).has_value() ? 1 : 0; });
    }
    // Joining makes the threads' writes visible to the check below, and destroying a thread that
    // is still joinable would end the process.
    for (auto& t : threads) t.join();
    for (char v : ok) EXPECT_EQ(v, 1);
}

}  // namespace
}  // namespace kestrovane::detect
