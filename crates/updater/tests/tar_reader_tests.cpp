/*
 * Packs trees and single entries into tar archives, unpacks them with unpack_release into an empty
 * folder and compares what lies on disk, or the text of the error, with what is expected. Good
 * archives must come out equal to their source; bad ones must fail for the stated reason and leave
 * the folder empty. The fixture holds one archive path and one output folder, so a test that
 * unpacks several times depends on the output folder being empty again before each round.
 */
#include "tar_reader.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "bundle_fixture.hpp"
#include "kestrovane/core/testing/temp_dir.hpp"

namespace kestrovane::updater {
namespace {

namespace fs = std::filesystem;
using testing::make_bundle_tree;
using testing::TarWriter;
using testing::tree_picture;
using testing::write_file;

class TarReaderTest : public ::testing::Test {
protected:
    TarReaderTest() { fs::create_directory(out_); }

    // Goes through a real file, as unpack_release takes a path. Each call overwrites the archive
    // of the call before but does not clear out_.
    core::Result<void> unpack(const std::string& bytes, const UnpackLimits& limits = {}) {
        write_file(archive_, bytes);
        return unpack_release(archive_, out_, limits);
    }

    // Declared before the two paths, which are built from it.
    core::testing::TempDir dir_{"kv-tar"};
    fs::path archive_ = dir_.path() / "release.tar";
    fs::path out_ = dir_.path() / "out";
};

TEST_F(TarReaderTest, UnpacksATreeExactly) {
    const fs::path source = dir_.path() / "source";
    make_bundle_tree(source / "Kestrovane.app", "2.0.0");
    // Read-only folders must still receive their contents.
    fs::create_directories(source / "Kestrovane.app/locked/inner");
    // Written while the folders are still writable; after 0555 a normal user could create nothing
    // in them. The unpacker faces the same order: contents first, final folder modes last.
    write_file(source / "Kestrovane.app/locked/inner/file", "deep");
    fs::permissions(source / "Kestrovane.app/locked/inner", fs::perms(0555));
    fs::permissions(source / "Kestrovane.app/locked", fs::perms(0555));
    TarWriter tar;
    tar.add_tree(source, "Kestrovane.app");

    ASSERT_TRUE(unpack(tar.finish()).has_value());
    // Both roots hold Kestrovane.app directly, so the relative paths in the two pictures match.
    EXPECT_EQ(tree_picture(out_), tree_picture(source));
}

TEST_F(TarReaderTest, ReadsArchivesOfTheSystemTarWithLongNames) {
    const fs::path source = dir_.path() / "source";
    make_bundle_tree(source / "Kestrovane.app", "2.0.0");
    // A tar header has 100 bytes for a name and 100 for a link target. The file name alone has 125
    // characters and the link target below 156, so the system's tar has to use its long-name
    // extension for both.
    const fs::path deep =
        source / "Kestrovane.app/models" / std::string(90, 'd') / std::string(90, 'e');
    fs::create_directories(deep);
    write_file(deep / (std::string(120, 'f') + ".onnx"), "long");
    // The target does not exist, but two steps up from the link's folder is `models`, so it still
    // points inside the bundle.
    fs::create_symlink("../../" + std::string(150, 'g'), deep / "long-link");
    testing::pack_with_system_tar(source, archive_);

    // Called directly, because unpack() would overwrite the archive that the system's tar has just
    // written.
    const auto unpacked = unpack_release(archive_, out_);
    ASSERT_TRUE(unpacked.has_value()) << unpacked.error().full_text();
    EXPECT_EQ(tree_picture(out_), tree_picture(source));
}

TEST_F(TarReaderTest, PaxLongNamesOfOurOwnWriterRead) {
    TarWriter tar;
    // 15 + 200 = 215 characters, too long for the 100-byte name field, as is the link target of
    // 120 below.
    const std::string name = "Kestrovane.app/" + std::string(200, 'n');
    tar.add_directory("Kestrovane.app");
    tar.add_file(name, "content");
    tar.add_link("Kestrovane.app/link", std::string(120, 'x'));
    ASSERT_TRUE(unpack(tar.finish()).has_value());
    EXPECT_EQ(testing::read_file(out_ / name), "content");
    // Reads the stored target without following it, since no such file exists.
    EXPECT_EQ(fs::read_symlink(out_ / "Kestrovane.app/link"), std::string(120, 'x'));
}

// Archives that must be refused as a whole, leaving nothing behind.
struct Refusal {
    const char* name;
    std::function<void(TarWriter&)> add;
    // A piece of the error's text. It shows that the entry was refused for this reason and not by
    // some other check that happened to fail first.
    const char* reason;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in ::testing::Test a
// second time, next to the one from TarReaderTest.
class TarRefusalTest : public TarReaderTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(TarRefusalTest, RefusesAndRemovesWhatItWrote) {
    TarWriter tar;
    tar.add_directory("Kestrovane.app");
    tar.add_file("Kestrovane.app/first", "written before the bad entry");
    GetParam().add(tar);
    const auto unpacked = unpack(tar.finish());
    ASSERT_FALSE(unpacked.has_value());
    EXPECT_NE(unpacked.error().full_text().find(GetParam().reason), std::string::npos)
        << unpacked.error().full_text();
    EXPECT_TRUE(fs::is_empty(out_));
    // This is where "../escaped" would land when taken from out_. Kestrovane.app/../escaped would
    // land in out_ itself, which the line above covers.
    EXPECT_FALSE(fs::exists(dir_.path() / "escaped"));
}

// The border is Kestrovane.app and not out_: a link in usr/ to ../../escaped would still end in
// out_ and is refused. Kestrovane.apps starts with the same 14 characters, so a prefix has to be
// compared together with its slash. The bad pax record claims 99 bytes and has 10.
INSTANTIATE_TEST_SUITE_P(
    Entries, TarRefusalTest,
    ::testing::Values(
        Refusal{"DotDot", [](TarWriter& t) { t.add_file("Kestrovane.app/../escaped", "x"); },
                "außerhalb von Kestrovane.app/"},
        Refusal{"DotDotAtStart", [](TarWriter& t) { t.add_file("../escaped", "x"); },
                "außerhalb von Kestrovane.app/"},
        Refusal{"Absolute",
                [](TarWriter& t) { t.add_file("/tmp/kv-escaped/Kestrovane.app/x", "x"); },
                "außerhalb von Kestrovane.app/"},
        Refusal{"OutsideTheBundle", [](TarWriter& t) { t.add_file("Other.app/x", "x"); },
                "außerhalb von Kestrovane.app/"},
        Refusal{"SimilarPrefix", [](TarWriter& t) { t.add_file("Kestrovane.apps/x", "x"); },
                "außerhalb von Kestrovane.app/"},
        Refusal{"LinkClimbingOut",
                [](TarWriter& t) { t.add_link("Kestrovane.app/usr/x", "../../escaped"); },
                "Verweis zeigt aus dem Paket"},
        Refusal{"AbsoluteLink", [](TarWriter& t) { t.add_link("Kestrovane.app/x", "/etc"); },
                "Verweis zeigt aus dem Paket"},
        Refusal{"BundleIsALink",
                [](TarWriter& t) { t.add_link("Kestrovane.app", "Kestrovane.app/x"); },
                "Verweis zeigt aus dem Paket"},
        Refusal{"WriteThroughALink",
                [](TarWriter& t) {
                    // Even a link that stays inside may not serve as a folder for later entries.
                    t.add_link("Kestrovane.app/lib", ".");
                    t.add_file("Kestrovane.app/lib/x", "x");
                },
                "unter einem Verweis"},
        Refusal{"HardLink",
                [](TarWriter& t) {
                    // The target is an earlier file of the same archive, so it is the kind of
                    // entry that is refused, not where it points.
                    t.add_entry('1', "Kestrovane.app/h", {}, 0644, "Kestrovane.app/first");
                },
                "harte Verknüpfung"},
        Refusal{"CharacterDevice", [](TarWriter& t) { t.add_entry('3', "Kestrovane.app/null"); },
                "Eintragsart nicht erlaubt"},
        Refusal{"BlockDevice", [](TarWriter& t) { t.add_entry('4', "Kestrovane.app/disk"); },
                "Eintragsart nicht erlaubt"},
        Refusal{"Fifo", [](TarWriter& t) { t.add_entry('6', "Kestrovane.app/pipe"); },
                "Eintragsart nicht erlaubt"},
        Refusal{"GlobalPaxHeader",
                [](TarWriter& t) { t.add_entry('g', "Kestrovane.app/g", "9 a=b\n"); },
                "Eintragsart nicht erlaubt"},
        Refusal{"Setuid", [](TarWriter& t) { t.add_file("Kestrovane.app/run", "x", 04755); },
                "Sonderrechte"},
        Refusal{"SetgidFolder", [](TarWriter& t) { t.add_directory("Kestrovane.app/g", 02755); },
                "Sonderrechte"},
        Refusal{"Sticky", [](TarWriter& t) { t.add_directory("Kestrovane.app/s", 01777); },
                "Sonderrechte"},
        Refusal{"WrittenTwice", [](TarWriter& t) { t.add_file("Kestrovane.app/first", "again"); },
                "doppelt im Archiv"},
        Refusal{"FileOverFolder",
                [](TarWriter& t) {
                    // A name counts as taken whatever its kind, so a file cannot replace a folder.
                    t.add_directory("Kestrovane.app/d");
                    t.add_file("Kestrovane.app/d", "x");
                },
                "doppelt im Archiv"},
        Refusal{"BadPaxRecord", [](TarWriter& t) { t.add_entry('x', "p", "99 path=x\n"); },
                "pax-Kopf beschädigt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TarReaderTest, DamagedAndTruncatedArchivesFail) {
    TarWriter tar;
    tar.add_directory("Kestrovane.app");
    // 5000 bytes fill ten blocks of 512, so there is room to cut within the data.
    tar.add_file("Kestrovane.app/big", std::string(5000, 'b'));
    const std::string whole = tar.finish();

    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    std::string bad_checksum = whole;
    // Changes the first letter of the first name, while the checksum stored in that header stays
    // as it was.
    bad_checksum[0] = 'k';
    // 512 * 3 keeps both headers and one of the ten data blocks; 512 + 100 ends inside the second
    // header. bytes() gives the archive without the closing blocks that finish() adds.
    const Case cases[] = {
        {"cut in the data", whole.substr(0, 512 * 3), "Archiv unvollständig"},
        {"cut in a header", whole.substr(0, 512 + 100), "Archiv unvollständig"},
        {"no end marker", tar.bytes(), "Archiv unvollständig"},
        {"empty file", "", "Archiv unvollständig"},
        {"bad header checksum", bad_checksum, "Prüfsumme eines Kopfes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto unpacked = unpack(c.bytes);
        ASSERT_FALSE(unpacked.has_value());
        EXPECT_NE(unpacked.error().full_text().find(c.reason), std::string::npos)
            << unpacked.error().full_text();
        EXPECT_TRUE(fs::is_empty(out_));
    }
}

TEST_F(TarReaderTest, BoundsTheTotalSizeAndTheNumberOfEntries) {
    TarWriter tar;
    tar.add_directory("Kestrovane.app");
    tar.add_file("Kestrovane.app/a", std::string(600, 'a'));
    tar.add_file("Kestrovane.app/b", std::string(400, 'b'));
    const std::string bytes = tar.finish();

    // Both limits are inclusive and met exactly: 600 + 400 = 1000 bytes of content, headers not
    // counted, and three entries including the folder.
    EXPECT_TRUE(unpack(bytes, {.max_total_bytes = 1000, .max_entries = 3}).has_value());
    // The next rounds expect an empty folder, so the good result has to go.
    fs::remove_all(out_ / "Kestrovane.app");

    // One byte less: `a` still fits with 600, and `b` would bring the total to 1000.
    auto unpacked = unpack(bytes, {.max_total_bytes = 999, .max_entries = 3});
    ASSERT_FALSE(unpacked.has_value());
    EXPECT_EQ(unpacked.error().full_text(), "Kestrovane.app/b: Update zu groß");
    EXPECT_TRUE(fs::is_empty(out_));

    // The folder and `a` use up both entries, so `b` is again the one named.
    unpacked = unpack(bytes, {.max_total_bytes = 1000, .max_entries = 2});
    ASSERT_FALSE(unpacked.has_value());
    EXPECT_EQ(unpacked.error().full_text(), "Kestrovane.app/b: zu viele Einträge im Update");
    EXPECT_TRUE(fs::is_empty(out_));
}

TEST_F(TarReaderTest, LinksStayingInsideAndEntriesWithoutFoldersAreFine) {
    TarWriter tar;
    // The leading "./" and the double slash drop out, leaving Kestrovane.app/usr/bin/tool.
    tar.add_file("./Kestrovane.app//usr/bin/tool", "x", 0755);  // no folder entries at all
    // Two steps up from usr/bin is Kestrovane.app itself, the highest point a link may reach.
    tar.add_link("Kestrovane.app/usr/bin/up", "../../usr/./bin/tool");
    ASSERT_TRUE(unpack(tar.finish()).has_value());
    EXPECT_EQ(testing::read_file(out_ / "Kestrovane.app/usr/bin/up"), "x");
}

}  // namespace
}  // namespace kestrovane::updater
