/*
 * Tests write_file_atomically in a private folder: the content goes to data.bin.tmp, which then
 * takes the target's place by a rename. Besides the target, the tests look at what is left next to
 * it, since a failed write must keep what was there. Failure cases provoke real system errors and
 * compare their texts; the permission case runs in a child without root rights, because root
 * passes permission checks.
 */
#include "kestrovane/core/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "file_text.hpp"
#include "unprivileged.hpp"

namespace kestrovane::core {
namespace {

namespace fs = std::filesystem;

using testing::read_all;
using testing::write_all;

std::string os_text(int err) { return std::generic_category().message(err); }

// A private folder that the unprivileged child of a root test run can still enter.
class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "kv-atomic-XXXXXX").string();
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        folder_ = name;
        fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    }
    // The permission test leaves the folder without owner write, which remove_all needs; errors
    // are ignored so that cleanup cannot throw.
    void TearDown() override {
        std::error_code ec;
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(folder_, ec);
    }

    fs::path target() const { return folder_ / "data.bin"; }
    // Must match the name the writer uses, or the checks that no temporary file remains would pass
    // without testing anything.
    fs::path temporary() const { return folder_ / "data.bin.tmp"; }

    fs::path folder_;
};

TEST_F(AtomicFileTest, WritesExactlyTheBytesAndLeavesNoTemporaryFile) {
    std::string big(3 * 1024 * 1024 + 7, '\0');
    // The pattern repeats every 251 bytes, which fits no power-of-two block, so a lost or repeated
    // block shows up.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
    // The explicit length 11 keeps the bytes after the NUL. The short text follows the big one to
    // show that nothing of the longer content remains.
    const std::string cases[] = {"", "one line\n", std::string("nul\0inside\xff", 11), big,
                                 "short again"};
    for (const auto& bytes : cases) {
        ASSERT_TRUE(write_file_atomically(target(), bytes).has_value());
        EXPECT_EQ(read_all(target()), bytes);
        EXPECT_FALSE(fs::exists(temporary()));
    }
}

TEST_F(AtomicFileTest, StaleLongerTemporaryFileLeavesNoTail) {
    // Without truncation, 4093 of these bytes would follow "new" into the target.
    write_all(temporary(), std::string(4096, 'x'));
    ASSERT_TRUE(write_file_atomically(target(), "new").has_value());
    EXPECT_EQ(read_all(target()), "new");
    EXPECT_FALSE(fs::exists(temporary()));
}

TEST_F(AtomicFileTest, ReplacesTheFileInsteadOfRewritingIt) {
    // A hard link keeps the old file: a rename leaves it untouched, an in-place rewrite would not.
    write_all(target(), "old content");
    fs::create_hard_link(target(), folder_ / "old-link");
    ASSERT_TRUE(write_file_atomically(target(), "new").has_value());
    EXPECT_EQ(read_all(target()), "new");
    EXPECT_EQ(read_all(folder_ / "old-link"), "old content");
}

TEST_F(AtomicFileTest, NewFileTakesTheCreationMask) {
    const mode_t old_mask = ::umask(027);
    // The mask is process-wide, so it is put back before an assertion can leave the test.
    const auto r = write_file_atomically(target(), "x");
    ::umask(old_mask);
    ASSERT_TRUE(r.has_value());
    struct stat st {};
    ASSERT_EQ(::stat(target().c_str(), &st), 0);
    // 0666 without the bits of 027 is 0640.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(AtomicFileTest, MissingFolderIsTheSystemError) {
    const auto r = write_file_atomically(folder_ / "missing" / "data.bin", "x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().full_text(), os_text(ENOENT));
    // A chain of one is the bare system error, with no context wrapped round it.
    EXPECT_EQ(r.error().chain().size(), 1u);
    EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

TEST_F(AtomicFileTest, FailedRenameKeepsTheTargetAndTheCompleteTemporaryFile) {
    // A non-empty folder where the file should be: the rename cannot replace it.
    fs::create_directories(target() / "blocker");
    const auto r = write_file_atomically(target(), "complete");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().full_text(), os_text(EISDIR));
    EXPECT_TRUE(fs::is_directory(target() / "blocker"));
    EXPECT_EQ(read_all(temporary()), "complete");
}

TEST_F(AtomicFileTest, UnwritableFolderIsPermissionDeniedAndKeepsTheFile) {
    write_all(target(), "old content");
    // Set explicitly, so a strict umask cannot keep the child from reading the file.
    fs::permissions(target(), fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read);
    // Readable and enterable, not writable, for everyone.
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec);
    // A failed EXPECT in a child process would not reach this one, so each outcome is returned as
    // its own number.
    const int status = testing::run_unprivileged([this] {
        // The folder must be reachable, so the failure is the missing write permission.
        if (read_all(target()) != "old content") return 4;
        const auto r = write_file_atomically(target(), "new content");
        if (r.has_value()) return 1;
        return r.error().full_text() == "Permission denied" ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << "1: written anyway, 2: another error, 4: folder not reachable, "
                         << testing::kCouldNotDropRoot << ": could not drop root";
    EXPECT_EQ(read_all(target()), "old content");
    EXPECT_FALSE(fs::exists(temporary()));
}

}  // namespace
}  // namespace kestrovane::core
