/*
 * Serves manifests from a local HTTP server and runs the update check against them, mostly with
 * 0.1.14 given as the running version. An outcome is one of three things the tests keep apart: an
 * error, success with nothing to offer, or success with the data for a download. A test first
 * publishes a manifest and then checks; suites with parameters cover versions, digests and names.
 * The last fixture goes one level up: it points the environment variable at the server and runs
 * the worker, which puts its result into a shared state.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "http_server.hpp"
#include "kestrovane/core/testing/env_guard.hpp"
#include "kestrovane/core/testing/log_capture.hpp"
#include "kestrovane/updater/check.hpp"
#include "manifest_fixtures.hpp"

namespace kestrovane::updater {
namespace {

using testing::file_entry;
using testing::manifest_json;

// A digest of valid length, already in lower case, for tests about something else. Nothing is
// downloaded here, so it need not match any content.
const std::string kDigest(64, 'a');

class CheckTest : public ::testing::Test {
protected:
    // Publishing again replaces the earlier answer, which the tests with several manifests in a
    // row rely on.
    void publish(const std::string& json) { server_.serve("/latest.json", {.body = json}); }
    // An empty base stands for the server's root; the check adds /latest.json itself. The outer
    // result tells whether the check worked, the inner optional whether there is something to
    // offer.
    [[nodiscard]] core::Result<std::optional<UpdateInfo>> check(std::string base = "") {
        return check_url(base.empty() ? server_.url() : base, "0.1.14");
    }

    // A new server for each test, so hit counts start at zero.
    testing::HttpServer server_;
};

struct Offer {
    std::string version;
    bool newer;
};

class CheckVersions : public CheckTest, public ::testing::WithParamInterface<Offer> {};

TEST_P(CheckVersions, OffersOnlyANewerRelease) {
    publish(manifest_json(GetParam().version, file_entry("K.tar", kDigest, 10)));
    const auto outcome = check();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().full_text();
    // A version that is not newer is a success without an offer, never an error; that holds for
    // unreadable ones such as "x1.0" and "" too.
    EXPECT_EQ(outcome->has_value(), GetParam().newer) << GetParam().version;
}

INSTANTIATE_TEST_SUITE_P(AgainstTheRunningVersion, CheckVersions,
                         ::testing::Values(Offer{"v0.1.15", true}, Offer{"0.2", true},
                                           Offer{"1", true}, Offer{"0.1.14", false},
                                           Offer{"0.1.13", false}, Offer{"0.1.14-hotfix", false},
                                           Offer{"0.1.14.9", false}, Offer{"x1.0", false},
                                           Offer{"", false}));

TEST_F(CheckTest, ANewerReleaseCarriesEverythingTheDownloadNeeds) {
    publish(manifest_json("0.2.0", file_entry("Kestrovane-0.2.0.tar", std::string(64, 'F'), 4321,
                                              "https://cdn.example.invalid/k.tar")));
    const auto outcome = check();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().full_text();
    ASSERT_TRUE(outcome->has_value());
    // The first star opens the result, the second the optional; both were asserted above.
    const UpdateInfo& info = **outcome;
    EXPECT_EQ(info.version, "0.2.0");
    EXPECT_EQ(info.notes, "Neu: schneller");
    EXPECT_EQ(info.page, "https://example.invalid/releases");
    EXPECT_EQ(info.name, "Kestrovane-0.2.0.tar");
    EXPECT_EQ(info.url, "https://cdn.example.invalid/k.tar");
    // Published in capitals and given back in lower case, the form a computed digest is compared
    // in.
    EXPECT_EQ(info.sha256, std::string(64, 'f'));
    EXPECT_EQ(info.size, 4321u);
    // The user agent carries the version passed to the check.
    EXPECT_EQ(server_.user_agent(), "Kestrovane/0.1.14");
}

TEST_F(CheckTest, AnEmptyUrlIsFormedFromTheBaseWithoutDoubledSlashes) {
    publish(manifest_json("0.2.0", file_entry("K.tar", kDigest, 1)));
    const auto outcome = check(server_.url() + "///");
    ASSERT_TRUE(outcome.has_value()) << outcome.error().full_text();
    ASSERT_TRUE(outcome->has_value());
    // With an empty url in the manifest, the address is built from base, version and file name;
    // the three slashes are cut before that.
    EXPECT_EQ((*outcome)->url, server_.url() + "/releases/0.2.0/K.tar");
    // The hit is counted under the exact path, so a request for "////latest.json" would not appear
    // here.
    EXPECT_EQ(server_.hits("/latest.json"), 1);
}

TEST_F(CheckTest, NoFileForThisPlatformIsNothingNewerAndOneInfoLine) {
    publish(manifest_json("0.2.0", file_entry("K.dmg", kDigest, 1), "macos"));
    // Has to exist before the check runs, or the line is missed.
    core::testing::LogCapture log;
    const auto outcome = check();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().full_text();
    // The release is newer, but a manifest listing only macos has nothing to install here. That
    // counts as no offer, not as a failure.
    EXPECT_FALSE(outcome->has_value());
    EXPECT_EQ(
        log.count("info", "kestrovane_updater", "Version 0.2.0 hat keine Datei für linux-x86_64"),
        1);
}

struct DigestCase {
    std::string sha256;
    std::optional<std::string> expected;  // none: the check fails
};

class CheckDigests : public CheckTest, public ::testing::WithParamInterface<DigestCase> {};

TEST_P(CheckDigests, AcceptsExactly64BytesAndLowersThem) {
    // The version is newer in each case, so the digest alone decides between an offer and an
    // error.
    publish(manifest_json("0.2.0", file_entry("K.tar", GetParam().sha256, 1)));
    const auto outcome = check();
    if (!GetParam().expected) {
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().full_text(), "Manifest ohne gültige Prüfsumme");
        return;
    }
    ASSERT_TRUE(outcome.has_value()) << outcome.error().full_text();
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ((*outcome)->sha256, GetParam().expected);
}

// 63 and 65 characters fail on either side of the limit, and so does an empty digest. In the mixed
// case 32 'A' turn into 'a' while the 32 'b' stay.
INSTANTIATE_TEST_SUITE_P(
    Lengths, CheckDigests,
    ::testing::Values(DigestCase{std::string(63, 'a'), std::nullopt},
                      DigestCase{std::string(65, 'a'), std::nullopt}, DigestCase{"", std::nullopt},
                      DigestCase{std::string(32, 'A') + std::string(32, 'b'),
                                 std::string(32, 'a') + std::string(32, 'b')},
                      // Only the length is checked; the digest comparison does the rest.
                      DigestCase{std::string(62, 'Z') + "-!", std::string(62, 'z') + "-!"}));

struct UnsafeCase {
    std::string version;
    std::string name;
    std::string text;
};

class CheckUnsafeNames : public CheckTest, public ::testing::WithParamInterface<UnsafeCase> {};

TEST_P(CheckUnsafeNames, FailAsAManifestError) {
    // Version and file name become parts of an address and of a path on disk, so one that could
    // change the folder fails the whole check instead of being skipped.
    publish(manifest_json(GetParam().version, file_entry(GetParam().name, kDigest, 1)));
    const auto outcome = check();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().full_text(), GetParam().text);
}

// 256 characters is one more than the 255 bytes a file name may usually have on Linux. Compare
// "x1.0" above: it is merely not offered, while these versions are errors.
INSTANTIATE_TEST_SUITE_P(
    PathComponents, CheckUnsafeNames,
    ::testing::Values(
        UnsafeCase{"0.2.0", "../evil.tar", "Update-Manifest: Ungültiger Dateiname: ../evil.tar"},
        UnsafeCase{"0.2.0", "a/b.tar", "Update-Manifest: Ungültiger Dateiname: a/b.tar"},
        UnsafeCase{"0.2.0", "..", "Update-Manifest: Ungültiger Dateiname: .."},
        UnsafeCase{"0.2.0", "", "Update-Manifest: Ungültiger Dateiname: "},
        UnsafeCase{"0.2.0", std::string(256, 'k'),
                   "Update-Manifest: Ungültiger Dateiname: " + std::string(256, 'k')},
        UnsafeCase{"1.0/../../x", "K.tar", "Update-Manifest: Ungültige Version: 1.0/../../x"},
        UnsafeCase{"2.0\n", "K.tar", "Update-Manifest: Ungültige Version: 2.0\n"}));

TEST_F(CheckTest, ServerFailuresAreUnreachable) {
    server_.serve("/latest.json", {.status = 500, .body = "oops"});
    const auto failed = check();
    ASSERT_FALSE(failed.has_value());
    // message() is the outermost text only, the same for all failures to reach the server; the
    // status is found in full_text(), which includes the cause.
    EXPECT_EQ(failed.error().message(), "Update-Server nicht erreichbar");
    EXPECT_NE(failed.error().full_text().find("500"), std::string::npos)
        << failed.error().full_text();

    // Nothing served at all: 404.
    const auto missing = check(server_.url() + "/nowhere");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "Update-Server nicht erreichbar");
    EXPECT_NE(missing.error().full_text().find("404"), std::string::npos);

    // An address that is not one.
    const auto invalid = check("not a url");
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error().message(), "Update-Server nicht erreichbar");
}

TEST_F(CheckTest, BrokenOrOversizedManifestsAreManifestErrors) {
    publish("{\"version\": ");
    const auto broken = check();
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().message(), "Update-Manifest");

    // 10 MiB and one byte. Blanks alone are no valid JSON either, so the expected text also shows
    // that the size is reported and not a parse error.
    publish(std::string(10 * 1024 * 1024 + 1, ' '));
    const auto oversized = check();
    ASSERT_FALSE(oversized.has_value());
    EXPECT_EQ(oversized.error().full_text(), "Update-Manifest: Antwort größer als 10485760 Bytes");

    // Exactly at the limit is still read (and then parsed).
    std::string padded = manifest_json("0.2.0", file_entry("K.tar", kDigest, 1));
    // Blanks after the closing brace are allowed in JSON, so padding to 10485760 bytes changes the
    // size and nothing else.
    padded.resize(10 * 1024 * 1024, ' ');
    publish(padded);
    const auto at_limit = check();
    ASSERT_TRUE(at_limit.has_value()) << at_limit.error().full_text();
    EXPECT_TRUE(at_limit->has_value());
}

TEST_F(CheckTest, RedirectsAreFollowedUpToTen) {
    publish(manifest_json("0.2.0", file_entry("K.tar", kDigest, 1)));
    // The base differs from where the manifest lies; only following the redirect reaches it.
    server_.serve("/moved/latest.json", {.status = 302, .location = "/latest.json"});
    const auto moved = check(server_.url() + "/moved");
    ASSERT_TRUE(moved.has_value()) << moved.error().full_text();
    EXPECT_TRUE(moved->has_value());

    server_.serve("/loop/latest.json", {.status = 302, .location = "/loop/latest.json"});
    const auto looping = check(server_.url() + "/loop");
    ASSERT_FALSE(looping.has_value());
    EXPECT_EQ(looping.error().message(), "Update-Server nicht erreichbar");
    // The first request and ten followed redirects make 11; the next redirect is the one refused.
    EXPECT_EQ(server_.hits("/loop/latest.json"), 11);
}

TEST(BaseUrl, TakesTheVariableWithoutTrailingSlashes) {
    core::testing::EnvGuard unset("KESTROVANE_UPDATE_URL", std::nullopt);
    const std::string built_in = base_url();
    EXPECT_FALSE(built_in.empty());
    EXPECT_FALSE(built_in.ends_with('/'));

    // A second guard on the same variable: it is destroyed first, so the outer guard has the last
    // word on the restored value.
    core::testing::EnvGuard set("KESTROVANE_UPDATE_URL", "http://127.0.0.1:9/u//");
    EXPECT_EQ(base_url(), "http://127.0.0.1:9/u");
    // Set but empty is not the same as unset: the base is then empty and the built-in address is
    // not used.
    set.set("");
    EXPECT_EQ(base_url(), "");
    set.set("///");
    EXPECT_EQ(base_url(), "");
    // The byte 0xff never occurs in UTF-8; such a value is passed over as if the variable were
    // unset.
    set.set("http://\xff/");
    EXPECT_EQ(base_url(), built_in);
}

// The worker's outcomes against a served manifest, manual and automatic.
class CheckWorker : public CheckTest {
protected:
    // The worker takes no address, so it is led to the server through the environment. The server
    // belongs to the base class and is therefore running before this is initialised.
    core::testing::EnvGuard url_{"KESTROVANE_UPDATE_URL", server_.url()};
    std::shared_ptr<SharedUpdateState> state_ = std::make_shared<SharedUpdateState>();
};

TEST_F(CheckWorker, StoresAvailableOrUpToDate) {
    publish(manifest_json("0.2.0", file_entry("K.tar", kDigest, 7)));
    // Called directly on the test's thread, so the state is final when it returns. The flag is
    // true for a manual check.
    update_check_thread(state_, false);
    const UpdateState found = state_->clone();
    ASSERT_TRUE(std::holds_alternative<Available>(found));
    EXPECT_EQ(std::get<Available>(found).info.url, server_.url() + "/releases/0.2.0/K.tar");

    // No running version is passed to the worker, so the two manifests have to lie on either side
    // of the built one: 0.2.0 above it, 0.1.14 not.
    publish(manifest_json("0.1.14", file_entry("K.tar", kDigest, 7)));
    update_check_thread(state_, true);
    EXPECT_EQ(state_->clone(), UpdateState{UpToDate{}});
}

TEST_F(CheckWorker, AFailureIsShownOnlyForAManualCheckAndAlwaysLogged) {
    core::testing::LogCapture log;
    server_.serve("/latest.json", {.status = 404});
    // Starting from Checking shows that the worker itself wrote the result; below, an Idle left
    // over from the start would otherwise pass unnoticed.
    state_->replace(Checking{});
    update_check_thread(state_, true);
    const UpdateState manual = state_->clone();
    ASSERT_TRUE(std::holds_alternative<Failed>(manual));
    const std::string text = std::get<Failed>(manual).text;
    EXPECT_TRUE(text.starts_with("Update-Server nicht erreichbar: ")) << text;
    EXPECT_EQ(log.count("info", "kestrovane::view", "Update-Prüfung: " + text), 1);

    state_->replace(Checking{});
    update_check_thread(state_, false);
    EXPECT_EQ(state_->clone(), UpdateState{Idle{}});
    // The count includes the line from the manual run, so 2 means that the automatic run logged
    // the same text once more.
    EXPECT_EQ(log.count("info", "kestrovane::view", "Update-Prüfung: " + text), 2);
}

}  // namespace
}  // namespace kestrovane::updater
