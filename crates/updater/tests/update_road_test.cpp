// The whole road of an update as the program takes it: the server offers a newer signed release,
// the check finds it, the download lands in the private work folder, the installation swaps the
// bundle and asks for the restart. A release from another signer never gets in.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bundle_fixture.hpp"
#include "http_server.hpp"
#include "kestrovane/core/testing/env_guard.hpp"
#include "kestrovane/core/testing/temp_dir.hpp"
#include "kestrovane/updater/check.hpp"
#include "kestrovane/updater/download.hpp"
#include "kestrovane/updater/install.hpp"
#include "manifest_fixtures.hpp"

namespace kestrovane::updater {
namespace {

namespace fs = std::filesystem;
using testing::HttpServer;
using testing::Reply;
using testing::TestKey;

// Holds an installed bundle of 0.1.14, a local server and a signing key. A test calls offer() to
// publish a release and then run_update() to go the whole way, and finally looks at the state, the
// bundle and the recorded restarts.
class UpdateRoad : public ::testing::Test {
protected:
    void SetUp() override {
        testing::make_bundle_tree(installed_, "0.1.14");
        testing::sign_with(installed_, key_, "0.1.14");
    }

    // A release archive signed by `signer` as `signed_as` (by default `version`), offered by the
    // server as `version`, the newest.
    void offer(const std::string& version, const TestKey& signer,
               std::optional<std::string> signed_as = std::nullopt) {
        // Named after the offered version, so offering the same version twice in one test would
        // reuse the folder.
        const fs::path stage = root_.path() / ("stage-" + version);
        testing::make_bundle_tree(stage / "Kestrovane.app", signed_as.value_or(version));
        // The contents and the signature carry `signed_as`, while the file name, the address and
        // the manifest carry `version`. Only the bundle itself can therefore reveal a mismatch.
        testing::sign_with(stage / "Kestrovane.app", signer, signed_as.value_or(version));
        testing::TarWriter tar;
        tar.add_tree(stage, "Kestrovane.app");
        // The same bytes are served, hashed and measured, so digest and size always fit and a
        // refusal has to come from the signature or the signed version.
        const std::string archive = tar.finish();
        const std::string name = "Kestrovane-" + version + ".tar";
        server_.serve("/releases/" + version + "/" + name, Reply{.body = archive});
        server_.serve("/latest.json",
                      Reply{.body = testing::manifest_json(
                                version, testing::file_entry(name, testing::sha256_hex(archive),
                                                             archive.size()))});
    }

    // Check, download and install as the update thread does, into the test's bundle.
    UpdateState run_update() {
        auto found = check_url(server_.url(), "0.1.14");
        EXPECT_TRUE(found.has_value()) << found.error().full_text();
        // Two levels: the check may fail, or succeed without finding anything newer. Idle then
        // makes the caller's comparison fail instead of reading an empty value.
        if (!found || !*found) return Idle{};
        auto state = std::make_shared<SharedUpdateState>();
        const InstallTarget target{
            .bundle = installed_,
            .public_key = key_.public_key,
            .offered_version = {},
            .running_version = "0.1.14",
            .relaunch = [this](const std::vector<std::string>& argv) -> core::Result<void> {
                // Only records the command, so no program is started by the test.
                relaunched_.push_back(argv);
                return {};
            }};
        // Called as a plain function, so its work is done when the state is read below.
        update_install_thread(**found, state, {},
                              [&target](const fs::path& archive, const std::string& version) {
                                  // The version is known only once the release is offered, so it
                                  // goes into a copy and `target` stays unchanged.
                                  InstallTarget offered = target;
                                  offered.offered_version = version;
                                  return install_into(archive, offered);
                              });
        return state->clone();
    }

    // Must come before cache_ and installed_, which are built from its path.
    core::testing::TempDir root_{"kv-update-road"};
    // Sends the download into the test's own folder instead of the user's cache.
    core::testing::EnvGuard cache_{"XDG_CACHE_HOME", (root_.path() / "cache").string()};
    HttpServer server_;
    // Signs the installed bundle and is also the key the installation checks against, so a release
    // signed with another key must fail.
    TestKey key_ = testing::make_test_key();
    fs::path installed_ = root_.path() / "Applications" / "Kestrovane.app";
    std::vector<std::vector<std::string>> relaunched_;
};

TEST_F(UpdateRoad, ANewerSignedReleaseReplacesTheProgramAndAsksForTheRestart) {
    offer("0.1.15", key_);

    EXPECT_EQ(run_update(), UpdateState{Restarting{}});

    // The old program carries 0.1.14, so finding the new number shows that the bundle was swapped.
    EXPECT_NE(testing::read_file(installed_ / "usr/bin/kestrovane").find("0.1.15"),
              std::string::npos);
    // Exactly one restart, with the program's path and no arguments.
    EXPECT_EQ(
        relaunched_,
        (std::vector<std::vector<std::string>>{{(installed_ / "usr/bin/kestrovane").string()}}));
    // The two hidden neighbours of the bundle must be gone once the swap is done.
    EXPECT_FALSE(fs::exists(installed_.parent_path() / ".Kestrovane.app.old"));
    EXPECT_FALSE(fs::exists(installed_.parent_path() / ".Kestrovane.app.update"));
    const fs::path download =
        root_.path() / "cache/Kestrovane/kestrovane-update-0.1.15/Kestrovane-0.1.15.tar";
    EXPECT_TRUE(fs::is_regular_file(download));
    // replace_extension changes the path it is called on, hence the copy.
    EXPECT_FALSE(fs::exists(fs::path(download).replace_extension("mount")));
}

TEST_F(UpdateRoad, AReleaseFromAnotherSignerLeavesTheProgramAsItWas) {
    const auto before = testing::tree_picture(installed_);
    // A fresh key signs the release, while the installation still checks against key_.
    offer("0.1.15", testing::make_test_key());

    const UpdateState state = run_update();

    ASSERT_TRUE(std::holds_alternative<Failed>(state));
    // Only the start is compared; the rest of the text is left open and printed on failure.
    EXPECT_TRUE(std::get<Failed>(state).text.starts_with("Signatur des Updates ungültig"))
        << std::get<Failed>(state).text;
    EXPECT_EQ(testing::tree_picture(installed_), before);
    EXPECT_TRUE(relaunched_.empty());
}

TEST_F(UpdateRoad, AnOlderReleaseOfOursOfferedAsNewerLeavesTheProgramAsItWas) {
    const auto before = testing::tree_picture(installed_);
    // The signature is genuine, but for 0.1.13. A valid signature alone must not let an old
    // release in under a newer number.
    offer("0.1.15", key_, "0.1.13");

    EXPECT_EQ(run_update(),
              UpdateState{Failed{"Signierte Version 0.1.13 ist nicht die angebotene 0.1.15"}});
    EXPECT_EQ(testing::tree_picture(installed_), before);
    EXPECT_TRUE(relaunched_.empty());
}

}  // namespace
}  // namespace kestrovane::updater
