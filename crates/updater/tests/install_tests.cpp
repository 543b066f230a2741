/*
 * Checks that installing a release archive either puts the complete new bundle in place or leaves
 * the old one as it was. InstallTest builds a signed 1.0.0 bundle in a temporary folder,
 * make_release() packs and signs a newer one, and target() supplies the key, the versions and a
 * relaunch that just records its arguments. Results are judged by comparing pictures of whole
 * trees taken before and after. SwapTest calls the swap functions directly on a staged bundle, and
 * the InstallEntry tests cover the entry functions that need no prepared target.
 */
#include "kestrovane/updater/install.hpp"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "bundle_fixture.hpp"
#include "bundle_swap.hpp"
#include "kestrovane/core/testing/temp_dir.hpp"
#include "kestrovane/updater/bundle_signature.hpp"

namespace kestrovane::updater {
namespace {

namespace fs = std::filesystem;
using testing::make_bundle_tree;
using testing::make_test_key;
using testing::read_file;
using testing::sign_with;
using testing::TarWriter;
using testing::TestKey;
using testing::tree_picture;
using testing::write_file;

// Takes away, for the calling thread only, the capabilities that let root ignore file modes, so a
// read-only folder refuses root as it refuses everyone else. Nothing to do for other users.
class FileModesBindRoot {
public:
    // Pid 0 in the header means the calling thread. Version 3 of the interface splits the
    // capability sets over two structs of 32 bits each; the three cleared here have numbers below
    // 32, so changing the first struct is enough.
    FileModesBindRoot() {
        if (::geteuid() != 0) return;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        ::syscall(SYS_capget, &header, saved_);
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        // Only the effective set shrinks. The permitted set keeps the bits, and that is what
        // allows the destructor to raise them again.
        reduced[0].effective &=
            ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        // Stays false when the kernel refuses, and the destructor then has nothing to put back.
        active_ = ::syscall(SYS_capset, &header, reduced) == 0;
    }
    // Has to run on the thread that made the object, because capset() changes the calling thread
    // alone.
    ~FileModesBindRoot() {
        if (!active_) return;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        ::syscall(SYS_capset, &header, saved_);
    }
    // A copy would restore the capabilities a second time, possibly while the other object still
    // counts on them being gone.
    FileModesBindRoot(const FileModesBindRoot&) = delete;
    FileModesBindRoot& operator=(const FileModesBindRoot&) = delete;

private:
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

class InstallTest : public ::testing::Test {
protected:
    // The installed bundle is signed with key_, so releases signed with key_ count as coming from
    // the same developer. The picture is taken last, to include SIGNATURE.
    InstallTest() {
        fs::create_directories(apps_);
        make_bundle_tree(installed_, "1.0.0");
        sign_with(installed_, key_, "1.0.0");
        fs::create_directories(download_);
        old_picture_ = tree_picture(installed_);
    }

    // A release archive of a freshly made bundle, signed with key.
    fs::path make_release(const TestKey& key, std::string_view version = "2.0.0",
                          std::optional<std::string_view> signed_as = std::nullopt) {
        // The source tree stays after packing, and some tests pack it again. It is cleared first
        // because a test may make several releases, and files of an earlier one would end up in
        // the next.
        const fs::path source = dir_.path() / "source";
        fs::remove_all(source);
        make_bundle_tree(source / "Kestrovane.app", version);
        // A file the old bundle lacks, so the picture comparison also covers additions.
        write_file(source / "Kestrovane.app/usr/lib/new-in-2", "new");
        // Comes after the last change to the tree: content that differs from what was signed is
        // refused.
        sign_with(source / "Kestrovane.app", key, signed_as.value_or(version));
        new_picture_ = tree_picture(source / "Kestrovane.app");
        TarWriter tar;
        tar.add_tree(source, "Kestrovane.app");
        write_file(archive_, tar.finish());
        return archive_;
    }

    // Copies offered_ now, so a test has to set it before the call. relaunch_error_ is read later,
    // when the relaunch runs.
    InstallTarget target(std::optional<PublicKey> key) {
        return InstallTarget{
            .bundle = installed_,
            .public_key = key,
            .offered_version = offered_,
            .running_version = "1.0.0",
            .relaunch = [this](const std::vector<std::string>& argv) -> core::Result<void> {
                // Recorded before the error is returned, so a failed attempt is counted as well.
                relaunched_.push_back(argv);
                if (relaunch_error_) return core::fail(*relaunch_error_);
                return {};
            }};
    }

    // Compares the full message, which pins down the check that refused and not just the fact of a
    // refusal. A failed ASSERT leaves this helper only; the calling test goes on.
    void expect_failure_leaves_old_program(const core::Result<void>& result,
                                           const std::string& text) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().full_text(), text);
        EXPECT_EQ(tree_picture(installed_), old_picture_);
        EXPECT_TRUE(relaunched_.empty());
    }

    // Declared before the paths because they are built from it in order of declaration.
    core::testing::TempDir dir_{"kv-install"};
    TestKey key_ = make_test_key();
    fs::path apps_ = dir_.path() / "apps";
    fs::path installed_ = apps_ / "Kestrovane.app";
    fs::path download_ = dir_.path() / "cache/kestrovane-update-2.0.0";
    fs::path archive_ = download_ / "Kestrovane-2.0.0.tar";
    // Where the archive gets unpacked: next to it, with the same name but .mount in place of .tar.
    // Tests look here to see whether a failed install cleaned up.
    fs::path mount_ = download_ / "Kestrovane-2.0.0.mount";
    std::map<std::string, std::string> old_picture_;
    std::map<std::string, std::string> new_picture_;
    std::vector<std::vector<std::string>> relaunched_;
    // When set, the recorded relaunch fails with this text.
    std::optional<std::string> relaunch_error_;
    std::string offered_ = "2.0.0";
};

TEST_F(InstallTest, InstallsTheNewBundleAndRelaunchesIt) {
    ASSERT_FALSE(old_picture_.empty());
    const auto installed = install_into(make_release(key_), target(key_.public_key));
    ASSERT_TRUE(installed.has_value()) << installed.error().full_text();

    EXPECT_EQ(tree_picture(installed_), new_picture_);
    EXPECT_EQ(read_file(installed_ / "usr/bin/kestrovane"), "#!/bin/sh\necho 'Kestrovane 2.0.0'\n");
    EXPECT_FALSE(fs::exists(apps_ / ".Kestrovane.app.old"));
    EXPECT_FALSE(fs::exists(apps_ / ".Kestrovane.app.update"));
    EXPECT_FALSE(fs::exists(mount_));
    EXPECT_TRUE(fs::exists(archive_));  // the download stays where it was
    ASSERT_EQ(relaunched_.size(), 1u);
    // The program path is the single argument, and it points to the installed place, not to the
    // unpacked or staged copy.
    EXPECT_EQ(relaunched_[0],
              std::vector<std::string>{(installed_ / "usr/bin/kestrovane").string()});
}

TEST_F(InstallTest, ArchiveOfTheSystemTarInstalls) {
    make_release(key_);
    // Overwrites the archive TarWriter made with one of the same tree, so new_picture_ still
    // describes what should be installed.
    testing::pack_with_system_tar(dir_.path() / "source", archive_);
    const auto installed = install_into(archive_, target(key_.public_key));
    ASSERT_TRUE(installed.has_value()) << installed.error().full_text();
    EXPECT_EQ(tree_picture(installed_), new_picture_);
}

TEST_F(InstallTest, LeftOversOfAnEarlierAttemptAreReplaced) {
    for (const char* name : {".Kestrovane.app.update", ".Kestrovane.app.old"}) {
        fs::create_directories(apps_ / name / "stale/locked");
        write_file(apps_ / name / "stale/locked/file", "stale");
        // Locked after the file is written. Deleting an entry needs write permission on its
        // folder, so for an ordinary user a plain recursive delete would fail here.
        fs::permissions(apps_ / name / "stale/locked", fs::perms(0555));
    }
    // A stale unpacked folder must not leak into the new bundle either.
    fs::create_directories(mount_ / "Kestrovane.app");
    // new_picture_ has no such file, so the comparison below fails if it gets through.
    write_file(mount_ / "Kestrovane.app/planted", "x");

    const auto installed = install_into(make_release(key_), target(key_.public_key));
    ASSERT_TRUE(installed.has_value()) << installed.error().full_text();
    EXPECT_EQ(tree_picture(installed_), new_picture_);
    EXPECT_FALSE(fs::exists(apps_ / ".Kestrovane.app.old"));
    EXPECT_FALSE(fs::exists(apps_ / ".Kestrovane.app.update"));
}

TEST_F(InstallTest, ReadOnlyAppFolderFailsTheCopyAndKeepsTheOldProgram) {
    make_release(key_);
    // Locked only after the fixture has built the bundle inside it. Creating the staging folder
    // next to the bundle then has to fail.
    fs::permissions(apps_, fs::perms(0555));
    core::Result<void> result;
    {
        // Without this a test run as root would ignore the 0555 mode and the install would
        // succeed.
        const FileModesBindRoot bound;
        result = install_into(archive_, target(key_.public_key));
    }
    // Restored before the first check, because a failing ASSERT returns at once and would leave a
    // locked folder for the cleanup.
    fs::permissions(apps_, fs::perms(0755));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().full_text().starts_with(
        "Update kopieren (Schreibrechte im Programme-Ordner?): " +
        (apps_ / ".Kestrovane.app.update").string() + ": Permission denied"))
        << result.error().full_text();
    EXPECT_EQ(tree_picture(installed_), old_picture_);
    EXPECT_TRUE(relaunched_.empty());
    EXPECT_FALSE(fs::exists(mount_));  // unpacked, so cleaned up
}

TEST_F(InstallTest, RefusedReleasesLeaveTheOldProgram) {
    make_release(key_);
    // With no key built in there is nothing to check a signature against, so even a properly
    // signed release is refused.
    expect_failure_leaves_old_program(install_into(archive_, target(std::nullopt)),
                                      "Signatur des Updates ungültig: dieses Programm nimmt keine "
                                      "Updates an");
    EXPECT_FALSE(fs::exists(mount_));

    // Signed by someone else while this program expects our key.
    const TestKey stranger = make_test_key();
    // Replaces the archive at the same path. The two checks that follow use this one release and
    // differ only in the key the program expects.
    make_release(stranger);
    expect_failure_leaves_old_program(install_into(archive_, target(key_.public_key)),
                                      "Signatur des Updates ungültig: signiert mit Schlüssel " +
                                          key_id(stranger.public_key) + ", erwartet " +
                                          key_id(key_.public_key));

    // The signature holds for the key in the program, but the installed bundle has another signer.
    expect_failure_leaves_old_program(install_into(archive_, target(stranger.public_key)),
                                      "Update ist nicht vom selben Entwickler signiert");
    EXPECT_FALSE(fs::exists(mount_));
}

// An older release signed with our own key, offered as a newer one, or one that is simply not
// newer than the running program.
TEST_F(InstallTest, ReleasesThatWouldGoBackAreRefused) {
    struct Case {
        const char* what;
        const char* offered;    // the manifest's version
        const char* signed_as;  // the version in SIGNATURE
        std::string text;
    };
    // The first two fail because the signed version must match the offered text exactly: "v2.0.0"
    // is not "2.0.0". In the last two both agree, so the comparison with the running 1.0.0
    // decides, and an equal version is not newer.
    const Case cases[] = {
        {"older release offered as newer", "2.0.0", "0.9.0",
         "Signierte Version 0.9.0 ist nicht die angebotene 2.0.0"},
        {"same numbers, other text", "2.0.0", "v2.0.0",
         "Signierte Version v2.0.0 ist nicht die angebotene 2.0.0"},
        {"the running version again", "1.0.0", "1.0.0",
         "Update 1.0.0 ist nicht neuer als die laufende Version 1.0.0"},
        {"an older version, honestly offered", "0.9.9", "0.9.9",
         "Update 0.9.9 ist nicht neuer als die laufende Version 1.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        offered_ = c.offered;
        // The cases share one installed bundle; this works because each refusal has to leave it at
        // 1.0.0 for the next round.
        make_release(key_, c.signed_as, c.signed_as);
        expect_failure_leaves_old_program(install_into(archive_, target(key_.public_key)), c.text);
        EXPECT_FALSE(fs::exists(mount_));
    }
}

TEST_F(InstallTest, UnsignedInstalledProgramCannotBeUpdated) {
    fs::remove(installed_ / "SIGNATURE");
    // Taken again, since removing SIGNATURE changed the tree the fixture had pictured.
    old_picture_ = tree_picture(installed_);
    expect_failure_leaves_old_program(install_into(make_release(key_), target(key_.public_key)),
                                      "Update ist nicht vom selben Entwickler signiert");
}

TEST_F(InstallTest, ReleaseChangedAfterSigningIsRefused) {
    const fs::path source = dir_.path() / "source";
    make_release(key_);
    // The SIGNATURE written by make_release() stays in the tree, but it covers the earlier content
    // of this file.
    write_file(source / "Kestrovane.app/usr/bin/kestrovane", "#!/bin/sh\nevil\n", 0755);
    TarWriter tar;
    tar.add_tree(source, "Kestrovane.app");
    write_file(archive_, tar.finish());
    expect_failure_leaves_old_program(install_into(archive_, target(key_.public_key)),
                                      "Signatur des Updates ungültig: Inhalt passt nicht zur "
                                      "Signatur");
}

TEST_F(InstallTest, ArchiveWithoutTheBundleIsRemovedAgain) {
    struct Case {
        const char* name;
        std::function<void(TarWriter&)> add;
    };
    // Both archives unpack without an error, so it is the later look for a bundle folder that has
    // to refuse them.
    const Case cases[] = {
        {"empty", [](TarWriter&) {}},
        {"bundle is a file", [](TarWriter& t) { t.add_file("Kestrovane.app", "not a folder"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TarWriter tar;
        c.add(tar);
        write_file(archive_, tar.finish());
        expect_failure_leaves_old_program(install_into(archive_, target(key_.public_key)),
                                          "Kestrovane.app fehlt im Update");
        EXPECT_FALSE(fs::exists(mount_));  // unpacked, so removed again
    }
}

TEST_F(InstallTest, RefusedArchiveFailsBeforeAnythingIsUnpacked) {
    TarWriter tar;
    tar.add_directory("Kestrovane.app");
    // Begins with the bundle's name, so a check of the prefix alone would accept it. One step down
    // and three up end two levels above the bundle's parent folder.
    tar.add_file("Kestrovane.app/../../../apps/Kestrovane.app/usr/bin/kestrovane", "evil", 0755);
    write_file(archive_, tar.finish());
    expect_failure_leaves_old_program(
        install_into(archive_, target(key_.public_key)),
        "Update entpacken: Kestrovane.app/../../../apps/Kestrovane.app/usr/bin/kestrovane: liegt "
        "außerhalb von Kestrovane.app/");
    // Nothing was unpacked, so nothing is removed: the empty private folder stays.
    EXPECT_TRUE(fs::is_directory(mount_));
    // The first entry was a valid folder. That it is absent too shows the whole archive is checked
    // before anything is written.
    EXPECT_TRUE(fs::is_empty(mount_));

    fs::remove(archive_);
    const auto missing = install_into(archive_, target(key_.public_key));
    ASSERT_FALSE(missing.has_value());
    // Only the start is compared: the step that failed and the archive's path.
    EXPECT_TRUE(missing.error().full_text().starts_with("Update entpacken: " + archive_.string()));
}

TEST_F(InstallTest, FailedRelaunchIsReportedAfterTheSwap) {
    relaunch_error_ = "No such file or directory";
    const auto installed = install_into(make_release(key_), target(key_.public_key));
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().full_text(), "Neustart: No such file or directory");
    // The swap is not undone when the relaunch fails: the new version stays installed and the user
    // can start it by hand.
    EXPECT_EQ(tree_picture(installed_), new_picture_);
    EXPECT_EQ(relaunched_.size(), 1u);
}

// Adds a staged 2.0.0 bundle beside the installed one, as an install has it just before the swap.
// The staged copy carries no signature, since the swap functions move folders and leave signature
// checks to the steps before them.
class SwapTest : public InstallTest {
protected:
    SwapTest() {
        make_bundle_tree(staging_, "2.0.0");
        staged_picture_ = tree_picture(staging_);
    }
    fs::path staging_ = apps_ / ".Kestrovane.app.update";
    fs::path backup_ = apps_ / ".Kestrovane.app.old";
    std::map<std::string, std::string> staged_picture_;
};

// The exchange touches only the two paths it swaps: a backup place that could not be used does
// not matter, and no moment passes without a program at the installed path.
TEST_F(SwapTest, TheExchangeNeedsNoBackupPlace) {
    fs::create_directories(backup_ / "occupied");
    const auto swapped = swap_bundles(installed_, staging_, backup_);
    ASSERT_TRUE(swapped.has_value()) << swapped.error().full_text();
    EXPECT_EQ(tree_picture(installed_), staged_picture_);
    // After an exchange the old bundle sits at the staging path, so the swap also has to delete it
    // there.
    EXPECT_FALSE(fs::exists(staging_));
    EXPECT_TRUE(fs::exists(backup_ / "occupied"));
}

TEST_F(SwapTest, AFailedExchangeChangesNothing) {
    fs::remove_all(staging_);
    const auto swapped = swap_bundles(installed_, staging_, backup_);
    ASSERT_FALSE(swapped.has_value());
    EXPECT_EQ(swapped.error().full_text(), "Neue Version einsetzen: No such file or directory");
    EXPECT_EQ(tree_picture(installed_), old_picture_);
    EXPECT_FALSE(fs::exists(backup_));
}

// The two renames, as on a file system that cannot exchange.
TEST_F(SwapTest, SecondRenameFailingPutsTheOldBundleBack) {
    // The staged copy vanished (or can no longer be moved): the second rename fails for real.
    fs::remove_all(staging_);
    // The first rename moves the old bundle to backup_, the second finds nothing to move, and a
    // third has to bring the old one back. That is why backup_ must be gone afterwards.
    const auto swapped = swap_by_renames(installed_, staging_, backup_);
    ASSERT_FALSE(swapped.has_value());
    EXPECT_EQ(swapped.error().full_text(), "Neue Version einsetzen: No such file or directory");
    EXPECT_EQ(tree_picture(installed_), old_picture_);
    EXPECT_FALSE(fs::exists(backup_));
}

TEST_F(SwapTest, FirstRenameFailingChangesNothing) {
    // A non-empty folder in the backup's place cannot be replaced by a rename.
    fs::create_directories(backup_ / "occupied");
    const auto swapped = swap_by_renames(installed_, staging_, backup_);
    ASSERT_FALSE(swapped.has_value());
    // The message names the first step, which tells this failure from one in the second rename.
    EXPECT_EQ(swapped.error().full_text(), "Alte Version verschieben: Directory not empty");
    EXPECT_EQ(tree_picture(installed_), old_picture_);
    // The staged bundle is still whole, as nothing had been moved when the swap gave up.
    EXPECT_EQ(tree_picture(staging_), staged_picture_);
}

TEST_F(SwapTest, SuccessLeavesOnlyTheNewBundle) {
    using Swap = core::Result<void> (*)(const fs::path&, const fs::path&, const fs::path&);
    for (const Swap swap : {&swap_bundles, &swap_by_renames}) {
        // Both bundles are built anew for each function, because the round before leaves 2.0.0
        // installed and nothing staged.
        fs::remove_all(installed_);
        fs::remove_all(staging_);
        make_bundle_tree(installed_, "1.0.0");
        make_bundle_tree(staging_, "2.0.0");
        ASSERT_TRUE(swap(installed_, staging_, backup_).has_value());
        EXPECT_EQ(tree_picture(installed_), staged_picture_);
        EXPECT_FALSE(fs::exists(staging_));
        EXPECT_FALSE(fs::exists(backup_));
    }
}

TEST(InstallEntry, TheTestProgramIsNoInstalledBundle) {
    EXPECT_EQ(app_bundle_path(), std::nullopt);
    // The archive does not exist either, yet the error is about the app: whether an installed
    // bundle is running is checked first.
    const auto installed = install("/nonexistent/Kestrovane.tar", "9.0.0");
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().full_text(), "Nur die installierte App kann sich aktualisieren");
}

TEST(InstallEntry, SigningTeamIsTheKeyIdOfTheSignature) {
    core::testing::TempDir dir("kv-team");
    const fs::path bundle = dir.path() / "Kestrovane.app";
    make_bundle_tree(bundle, "1");
    EXPECT_EQ(signing_team(bundle), std::nullopt);
    const TestKey key = make_test_key();
    sign_with(bundle, key, "1");
    EXPECT_EQ(signing_team(bundle), key_id(key.public_key));
    // A signature file that cannot be read as one gives no team, the same result as having no file
    // at all.
    write_file(bundle / "SIGNATURE", "kestrovane-signature 2\nkey-id not set\n");
    EXPECT_EQ(signing_team(bundle), std::nullopt);
}

TEST(InstallEntry, RelaunchStartsTheBundlesProgramOnly) {
    // The space in the folder name stays inside one argument, without quoting or splitting.
    EXPECT_EQ(relaunch_arguments("/opt/My Apps/Kestrovane.app"),
              std::vector<std::string>{"/opt/My Apps/Kestrovane.app/usr/bin/kestrovane"});
}

}  // namespace
}  // namespace kestrovane::updater
