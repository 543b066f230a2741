// ONNX Runtime may keep a device id and an event database of its own under the user's cache
// folder. Nothing of that kind may appear after a model has loaded and run.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "helpers.hpp"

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

// This environment with `changes` applied (nullopt removes a variable).
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const auto name = entry.substr(0, entry.find('='));
        const bool changed = std::any_of(changes.begin(), changes.end(),
                                         [&](const auto& c) { return c.first == name; });
        if (!changed) out.emplace_back(entry);
    }
    for (const auto& [name, value] : changes) {
        if (value) out.push_back(name + "=" + *value);
    }
    return out;
}

// Runs the probe program, which loads the scene model and runs it once, as a streamer's program
// would start: with the given environment from its first instruction. Returns its exit status.
int run_probe(std::vector<std::string> environment) {
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string program = KESTROVANE_RUNTIME_FILES_PROBE;
    const pid_t pid = ::fork();
    if (pid == 0) {
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The runtime starts its telemetry with a program's first environment, and the program settles
// the switch as it starts; so each case runs the model in a program of its own, started with the
// case's environment, and then looks at what appeared in its folders.
TEST(RuntimeFiles, NoneAfterTheFirstInference) {
    const Setting settings[] = {
        {"the user set nothing", std::nullopt, true},
        {"no cache variable: the runtime's fallback is HOME/.cache", std::nullopt, false},
        {"the user's 0 would keep the files on", "0", true},
        {"so would an empty value", "", true},
    };
    for (const Setting& s : settings) {
        SCOPED_TRACE(s.what);
        testing::TempDir root("kv-runtime-files");
        const fs::path home = root.path() / "home";
        const fs::path cache = root.path() / "cache";
        fs::create_directories(home);
        fs::create_directories(cache);
        std::vector<std::pair<std::string, std::optional<std::string>>> changes = {
            {"HOME", home.string()},
            {"XDG_CACHE_HOME", s.cache_variable ? std::optional(cache.string()) : std::nullopt},
            {"ORT_DISABLE_TELEMETRY", s.user_value},
            {"KESTROVANE_MODELS", (testing::test_models() / "scene-magenta").string()},
        };
        for (const char* name : kBuildMachineSigns) changes.emplace_back(name, std::nullopt);
        ASSERT_EQ(run_probe(environment_with(changes)), 0) << "the model did not load or run";

        std::vector<std::string> written;
        for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
            if (entry.path() == home || entry.path() == cache) continue;
            written.push_back(fs::relative(entry.path(), root.path()).string());
        }
        EXPECT_THAT(written, ::testing::IsEmpty());
    }
}

}  // namespace
}  // namespace kestrovane::detect
