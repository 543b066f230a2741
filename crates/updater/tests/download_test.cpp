/*
 * Runs the download worker on the test's own thread against a local server, with the cache folder
 * moved to a temporary place and the install step replaced by one that records its input. The
 * worker fetches the archive into a private folder, compares the digest, calls the install step
 * and ends in Restarting; a failure on the way ends in Failed with a text. Tests therefore look at
 * the final state, at whether the step was called and at what is left on disk. The last suite
 * checks the progress arithmetic by itself.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http_server.hpp"
#include "kestrovane/core/testing/env_guard.hpp"
#include "kestrovane/core/testing/temp_dir.hpp"
#include "kestrovane/core/thread.hpp"
#include "kestrovane/updater/download.hpp"
#include "kestrovane/updater/work_dir.hpp"
#include "manifest_fixtures.hpp"

namespace kestrovane::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A missing file gives an empty string, just like an empty one; tests that need the difference ask
// the file system.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned mode_of(const fs::path& path) {
    // lstat looks at the entry itself and not at a link's target. The mask drops the file type but
    // keeps the set-id and sticky bits, so an expected 0700 rules those out as well.
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// A served archive, a private cache folder, and an install step that records what it saw.
class DownloadTest : public ::testing::Test {
protected:
    // Serves the body and describes it in one go. The digest is passed separately, so a test can
    // let it disagree with the body or leave it out.
    UpdateInfo offer(const std::string& body, std::optional<std::string> sha256) {
        server_.serve("/releases/0.2.0/Kestrovane-0.2.0.tar", {.body = body});
        return UpdateInfo{.version = "0.2.0",
                          .name = "Kestrovane-0.2.0.tar",
                          .url = server_.url() + "/releases/0.2.0/Kestrovane-0.2.0.tar",
                          .sha256 = std::move(sha256),
                          .size = body.size()};
    }

    // The default token belongs to no stop source and can never ask for a stop.
    void run(UpdateInfo info, std::stop_token stop = {}) {
        update_install_thread(std::move(info), state_, std::move(stop), step_);
    }

    // The placeholder keeps a state other than Failed from looking like a failure with an empty
    // text.
    [[nodiscard]] std::string failure() const {
        const UpdateState now = state_->clone();
        return std::holds_alternative<Failed>(now) ? std::get<Failed>(now).text : "(not failed)";
    }

    // The path is written out instead of being asked from the updater, so a changed layout shows
    // up; the version has to match the one in offer().
    [[nodiscard]] fs::path folder() const {
        return cache_.path() / "Kestrovane" / "kestrovane-update-0.2.0";
    }
    [[nodiscard]] fs::path archive() const { return folder() / "Kestrovane-0.2.0.tar"; }

    testing::HttpServer server_;
    core::testing::TempDir cache_{"kv-update-cache"};
    // Needs cache_ above it. It stays set for the whole test, so the worker never writes to the
    // user's real cache.
    core::testing::EnvGuard xdg_{"XDG_CACHE_HOME", cache_.path().string()};
    std::shared_ptr<SharedUpdateState> state_ = std::make_shared<SharedUpdateState>();

    // What the install step saw: the archive's path, its bytes, and the state at that moment.
    std::optional<fs::path> installed_from_;
    std::string installed_bytes_;
    std::optional<UpdateState> state_at_install_;
    std::string installed_version_;
    // Success unless a test sets it before run(); the step reads it when called.
    core::Result<void> install_outcome_{};
    InstallStep step_ = [this](const fs::path& archive, const std::string& version) {
        installed_version_ = version;
        installed_from_ = archive;
        installed_bytes_ = read_all(archive);
        // Taken inside the step because Installing is over once the worker returns.
        state_at_install_ = state_->clone();
        return install_outcome_;
    };
};

TEST_F(DownloadTest, AMatchingDigestInstallsFromThePrivateFolderAndRestarts) {
    // Several pieces of 1 MiB and a rest.
    std::string body(3 * 1024 * 1024 + 12345, '\0');
    // The product repeats every 256 bytes and the quotient adds one per 4096-byte block: byte 0 is
    // 0, byte 4096 is 1. Neighbouring blocks differ, so exchanging them would show.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 4096);
    run(offer(body, testing::sha256_hex(body)));

    EXPECT_EQ(state_->clone(), UpdateState{Restarting{}}) << failure();
    ASSERT_TRUE(installed_from_.has_value());
    EXPECT_EQ(*installed_from_, archive());
    EXPECT_EQ(installed_bytes_, body);
    EXPECT_EQ(state_at_install_, UpdateState{Installing{}});
    EXPECT_EQ(installed_version_, "0.2.0");  // the manifest's, for the signed version to match
    // Folder and file stay, private to this user.
    EXPECT_EQ(read_all(archive()), body);
    // The parent folder is checked too, since it is created on the way and has to be just as
    // private.
    EXPECT_EQ(mode_of(cache_.path() / "Kestrovane"), 0700u);
    EXPECT_EQ(mode_of(folder()), 0700u);
    EXPECT_EQ(mode_of(archive()), 0600u);
}

TEST_F(DownloadTest, AFailedInstallationIsShownWithItsText) {
    install_outcome_ =
        core::fail(core::Error("Permission denied").context("Alte Version verschieben"));
    const std::string body = "release";
    run(offer(body, testing::sha256_hex(body)));
    // The context comes first and the cause after it, and the worker adds nothing of its own.
    EXPECT_EQ(failure(), "Alte Version verschieben: Permission denied");
}

TEST_F(DownloadTest, AWrongDigestDeletesTheFileAndNeverInstalls) {
    // Both words have 8 letters, so the size agrees and only the digest can tell them apart.
    run(offer("tampered", testing::sha256_hex("original")));
    EXPECT_EQ(failure(), "Prüfsumme stimmt nicht – Download verworfen");
    EXPECT_FALSE(installed_from_.has_value());
    EXPECT_FALSE(fs::exists(archive()));
}

TEST_F(DownloadTest, NoDigestKeepsTheFileAndNeverInstalls) {
    run(offer("release", std::nullopt));
    EXPECT_EQ(failure(), "Keine Prüfsumme – Update verworfen");
    EXPECT_FALSE(installed_from_.has_value());
    // Unlike a wrong digest, a missing one leaves the downloaded file in place; the step is not
    // called in either case.
    EXPECT_EQ(read_all(archive()), "release");
}

TEST_F(DownloadTest, AnEmptyBodyStillMakesAFile) {
    run(offer("", testing::sha256_hex("")));
    EXPECT_EQ(state_->clone(), UpdateState{Restarting{}}) << failure();
    // Reading the file could not show this, since a missing one reads as empty too.
    EXPECT_TRUE(fs::is_regular_file(archive()));
    EXPECT_EQ(installed_bytes_, "");
}

TEST_F(DownloadTest, AnInterruptedBodyFailsWithTheClientsMessageAlone) {
    const std::string body(200'000, 'x');
    UpdateInfo info = offer(body, testing::sha256_hex(body));
    // Replaces the complete answer from offer(): 70,000 of 200,000 bytes arrive and the connection
    // ends.
    server_.serve("/releases/0.2.0/Kestrovane-0.2.0.tar", {.body = body, .cut_after = 70'000});
    run(info);
    const std::string text = failure();
    // A transfer that breaks off midway shows the client's text without the prefix that a refused
    // request gets in the next test.
    EXPECT_FALSE(text.starts_with("Download")) << text;
    EXPECT_NE(text.find("transfer closed"), std::string::npos) << text;
    EXPECT_FALSE(installed_from_.has_value());
}

TEST_F(DownloadTest, AFailedRequestCarriesTheDownloadContext) {
    UpdateInfo info = offer("x", testing::sha256_hex("x"));
    info.url = server_.url() + "/missing.tar";
    run(info);
    const std::string text = failure();
    EXPECT_TRUE(text.starts_with("Download: ")) << text;
    EXPECT_NE(text.find("404"), std::string::npos) << text;
    EXPECT_FALSE(installed_from_.has_value());
}

TEST_F(DownloadTest, ALinkInTheFilesPlaceIsNotWrittenThrough) {
    const fs::path victim = cache_.path() / "victim";
    { std::ofstream(victim) << "keep"; }
    // Creates the parent, so the next line adds just one level. That folder gets 0700, the mode
    // the worker gives it, so the link is the only thing out of order.
    ASSERT_TRUE(ensure_work_dir().has_value());
    ASSERT_EQ(::mkdir(folder().c_str(), 0700), 0);
    fs::create_symlink(victim, archive());
    run(offer("release", testing::sha256_hex("release")));
    // The message names the link's path; the file behind it keeps its content.
    EXPECT_NE(failure().find(archive().string()), std::string::npos) << failure();
    EXPECT_EQ(read_all(victim), "keep");
    EXPECT_FALSE(installed_from_.has_value());
}

TEST_F(DownloadTest, UnsafeNamesWriteNothing) {
    UpdateInfo info = offer("x", testing::sha256_hex("x"));
    info.name = "../../escaped.tar";
    run(info);
    EXPECT_EQ(failure(), "Ungültiger Dateiname: ../../escaped.tar");
    // The name is made valid again, so the second run can fail only because of the version.
    info.name = "ok.tar";
    info.version = "../0.2.0";
    run(info);
    EXPECT_EQ(failure(), "Ungültige Version: ../0.2.0");
    // Both checks come before any folder is created, so not even the parent exists after two runs.
    EXPECT_FALSE(fs::exists(cache_.path() / "Kestrovane"));
}

TEST_F(DownloadTest, AStopRequestAbortsTheTransfer) {
    UpdateInfo info = offer("x", testing::sha256_hex("x"));
    server_.serve("/releases/0.2.0/Kestrovane-0.2.0.tar", {.body = "x", .stall = 60s});
    // Declared before the thread, which holds a reference to it.
    std::stop_source stop;
    auto stopper = core::spawn_named("kestrovane-test-stop", [&stop] {
        // Gives the request time to start, so the stop meets a running transfer.
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
    });
    ASSERT_TRUE(stopper.has_value());
    const auto started = std::chrono::steady_clock::now();
    run(info, stop.get_token());
    // The server holds the answer back for 60 seconds, so returning within 30 is possible only if
    // the stop ended the transfer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_EQ(failure(), "Download: Übertragung abgebrochen");
}

struct ProgressCase {
    std::uint64_t received;
    std::uint64_t size;
    float expected;
};

class DownloadProgress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(DownloadProgress, IsReceivedOverSizeCappedAtOne) {
    // 25 of 100 gives 0.25; 150 of 100 would be 1.5 and is cut to 1.
    EXPECT_FLOAT_EQ(download_progress(GetParam().received, GetParam().size), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadProgress,
                         ::testing::Values(ProgressCase{0, 100, 0.0f}, ProgressCase{25, 100, 0.25f},
                                           ProgressCase{100, 100, 1.0f},
                                           ProgressCase{150, 100, 1.0f},
                                           // A size of 0 counts as 1: full from the first byte.
                                           ProgressCase{0, 0, 0.0f}, ProgressCase{1, 0, 1.0f},
                                           ProgressCase{1 << 20, 0, 1.0f}));

}  // namespace
}  // namespace kestrovane::updater
