// ONNX Runtime may keep a device id and an event database of its own under the user's cache
// folder. Nothing of that kind may appear after a model has loaded and run.

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "kestrovane/core/testing/env_guard.hpp"
#include "kestrovane/detect/classifier.hpp"

namespace kestrovane::detect {
namespace {

namespace fs = std::filesystem;

// The runtime stays silent on a build machine it recognises by these variables; the cases clear
// them so that it behaves as it does on a streamer's computer.
constexpr const char* kBuildMachineSigns[] = {"CI",
                                              "TF_BUILD",
                                              "GITHUB_ACTIONS",
                                              "GITLAB_CI",
                                              "CIRCLECI",
                                              "TRAVIS",
                                              "JENKINS_URL",
                                              "CODEBUILD_BUILD_ID",
                                              "BUILDKITE",
                                              "TEAMCITY_VERSION",
                                              "APPVEYOR",
                                              "BITBUCKET_BUILD_NUMBER",
                                              "SYSTEM_TEAMFOUNDATIONCOLLECTIONURI",
                                              "ORT_RUNNING_UNIT_TESTS"};

struct Setting {
    const char* what;
    std::optional<std::string> user_value;  // of ORT_DISABLE_TELEMETRY; nullopt: unset
    bool cache_variable;                    // XDG_CACHE_HOME set, or the runtime uses HOME
};

// Loads the scene model through the normal path and runs it once. Returns 0 when nothing appeared
// in `root`, 1 when something did (named on standard error), 2 when the model did not load or run.
int files_after_first_inference(const fs::path& root) {
    auto classifier = Classifier::load(1);
    if (!classifier) {
        std::cerr << "load: " << classifier.error().full_text() << "\n";
        return 2;
    }
    const std::vector<float> crop(kCropValues, 0.5f);
    if (auto run = classifier->run(crop); !run) {
        std::cerr << "run: " << run.error().full_text() << "\n";
        return 2;
    }

    int found = 0;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
        if (entry.path() == root / "home" || entry.path() == root / "cache") continue;
        std::cerr << "written: " << fs::relative(entry.path(), root).string() << "\n";
        ++found;
    }
    if (ec) {
        std::cerr << "listing: " << ec.message() << "\n";
        return 2;
    }
    return found == 0 ? 0 : 1;
}

// The runtime starts its telemetry once per process, with its first environment, and the program
// settles the switch as it starts. So each case's environment is set here, and the case runs in a
// fresh copy of this program (the threadsafe style re-executes it) that starts with it, as a
// streamer's program starts with theirs, however many tests ran before in this process.
TEST(RuntimeFiles, NoneAfterTheFirstInference) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Setting settings[] = {
        {"the user set nothing", std::nullopt, true},
        {"no cache variable: the runtime's fallback is HOME/.cache", std::nullopt, false},
        {"the user's 0 would keep the files on", "0", true},
        {"so would an empty value", "", true},
    };
    for (const Setting& s : settings) {
        SCOPED_TRACE(s.what);
        testing::TempDir root("kv-runtime-files");
        fs::create_directories(root.path() / "home");
        fs::create_directories(root.path() / "cache");
        std::vector<std::unique_ptr<core::testing::EnvGuard>> environment;
        const auto set = [&](const char* name, std::optional<std::string> value) {
            environment.push_back(std::make_unique<core::testing::EnvGuard>(name, value));
        };
        set("HOME", (root.path() / "home").string());
        set("XDG_CACHE_HOME", s.cache_variable
                                  ? std::optional<std::string>((root.path() / "cache").string())
                                  : std::nullopt);
        for (const char* name : kBuildMachineSigns) set(name, std::nullopt);
        set("ORT_DISABLE_TELEMETRY", s.user_value);
        set("KESTROVANE_MODELS", (testing::test_models() / "scene-magenta").string());
        EXPECT_EXIT(std::_Exit(files_after_first_inference(root.path())),
                    ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
}  // namespace kestrovane::detect
