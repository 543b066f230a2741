// Archives that try to write or change something outside the unpack folder. Each one is refused,
// and afterwards everything around the destination (and the destination folder itself) is as it
// was: no new file, no changed content, no changed mode.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>

#include "bundle_fixture.hpp"
#include "kestrovane/core/testing/temp_dir.hpp"
#include "tar_reader.hpp"

namespace kestrovane::updater {
namespace {

namespace fs = std::filesystem;
using testing::TarWriter;
using namespace std::string_literals;

// ".." followed by NUL: not ".." to a comparison of the whole text, but ".." to a system call.
const std::string kNulDotDot = "..\0"s;

// One way out of the folder. `name` becomes the last part of the test's name, so it must be unique
// and made of letters and digits.
struct Escape {
    const char* name;
    std::function<void(TarWriter&)> add;
};

// GoogleTest finds this through the namespace of Escape. Without it, a case would be printed as
// the raw bytes of the struct.
void PrintTo(const Escape& escape, std::ostream* out) { *out << escape.name; }

class TarEscapeTest : public ::testing::TestWithParam<Escape> {
protected:
    TarEscapeTest() {
        // Deep enough that every climb in the cases below stays inside the test's own folder.
        fs::create_directories(destination_);
        // NulDotDotDirectoryMode aims at this folder: two steps up from out/Kestrovane.app is
        // `inner`. Its 0777 would show against the 0700 set here.
        fs::permissions(destination_.parent_path(), fs::perms(0700));
        testing::write_file(dir_.path() / "outer/autostart-target", "untouched", 0600);
    }

    // Every entry around the destination with its mode and content; the destination's own
    // mode counts, its contents do not.
    std::map<std::string, std::string> surroundings() const {
        std::map<std::string, std::string> picture = testing::tree_picture(dir_.path());
        // The slash at the end of the prefix keeps the entry of `out` itself in the picture and
        // drops only what lies below it.
        std::erase_if(picture, [](const auto& entry) {
            return entry.first.starts_with("outer/middle/inner/out/");
        });
        struct stat info {};
        ::lstat(dir_.path().c_str(), &info);
        // The root's own mode goes in under ".", so a climb that ends at the root shows up as
        // well.
        picture["."] = std::to_string(info.st_mode);
        return picture;
    }

    // Must stay the first member: the two paths below are built from it, and members are
    // initialised in the order of their declaration.
    core::testing::TempDir dir_{"kv-tar-escape"};
    fs::path destination_ = dir_.path() / "outer/middle/inner/out";
    fs::path archive_ = dir_.path() / "release.tar";
};

TEST_P(TarEscapeTest, IsRefusedAndChangesNothingOutside) {
    TarWriter tar;
    tar.add_directory("Kestrovane.app");
    // A good entry comes first, so the refusal happens with something already on disk that has to
    // be removed again.
    tar.add_file("Kestrovane.app/first", "written before the bad entry");
    GetParam().add(tar);
    testing::write_file(archive_, tar.finish());
    // Taken after the archive is written, because release.tar lies in the same folder and would
    // otherwise count as a change.
    const auto before = surroundings();

    const auto unpacked = unpack_release(archive_, destination_);

    ASSERT_FALSE(unpacked.has_value());
    EXPECT_EQ(unpacked.error().full_text().find('\0'), std::string::npos)
        << "an error text carries no NUL into the log";
    EXPECT_EQ(surroundings(), before);
    // surroundings() leaves out what is in the destination, so leftovers there need this check.
    EXPECT_TRUE(fs::is_empty(destination_));
}

INSTANTIATE_TEST_SUITE_P(
    Archives, TarEscapeTest,
    ::testing::Values(
        // The three archives of the review.
        Escape{"NulDotDotPath",
               [](TarWriter& t) {
                   // A pax record states its own length, so its value can carry a NUL, where a
                   // plain header field would end. Taken one component at a time, the path climbs
                   // from Kestrovane.app to `out`, `inner` and `middle`.
                   t.add_pax_entry('0',
                                   "Kestrovane.app/" + kNulDotDot + "/" + kNulDotDot + "/" +
                                       kNulDotDot + "/evil.desktop",
                                   {}, "[Desktop Entry]\n", 0755);
               }},
        Escape{"NulDotDotDirectoryMode",
               [](TarWriter& t) {
                   t.add_pax_entry('5', "Kestrovane.app/" + kNulDotDot + "/" + kNulDotDot + "/", {},
                                   {}, 0777);
               }},
        Escape{"NulLinkTarget",
               [](TarWriter& t) {
                   // A system call reads the target only up to the NUL, so as a bare `..`.
                   t.add_pax_entry('2', "Kestrovane.app/support.log", kNulDotDot + "/.ssh/id_rsa");
               }},
        // Other ways in.
        Escape{"NulDotDotBelowAFolder",
               [](TarWriter& t) {
                   // Starts one folder deeper and climbs once more, so it also ends in `middle`.
                   // `usr` has no entry of its own.
                   t.add_pax_entry('0',
                                   "Kestrovane.app/usr/" + kNulDotDot + "/" + kNulDotDot + "/" +
                                       kNulDotDot + "/" + kNulDotDot + "/evil",
                                   {}, "x");
               }},
        Escape{"NulDotDotGnuLongName",
               [](TarWriter& t) {
                   // The content of an 'L' entry is the name of the entry that follows, so the
                   // harmless name below does not count.
                   t.add_entry('L', "././@LongLink",
                               "Kestrovane.app/" + kNulDotDot + "/" + kNulDotDot + "/evil\0"s);
                   t.add_file("Kestrovane.app/stand-in", "x");
               }},
        Escape{"NulGnuLongLinkTarget",
               [](TarWriter& t) {
                   // 'K' does the same for the link target of the next entry.
                   t.add_entry('K', "././@LongLink", kNulDotDot + "/" + kNulDotDot + "\0"s);
                   t.add_link("Kestrovane.app/up", "stand-in");
               }},
        Escape{"NulInThePaxKeyword",
               [](TarWriter& t) {
                   // The length is right: 3 for "24 ", 4 for the keyword, 1 each for NUL and "=",
                   // 14 for the value and 1 for the newline make 24. So the record cannot be
                   // refused for its length.
                   t.add_entry('x', "PaxHeader", "24 path\0=Kestrovane.app\n"s);
                   t.add_file("Kestrovane.app/x", "x");
               }},
        Escape{"NewlineInAName", [](TarWriter& t) { t.add_file("Kestrovane.app/a\nb", "x"); }},
        Escape{"EscapeCharacterInAPaxPath",
               [](TarWriter& t) { t.add_pax_entry('0', "Kestrovane.app/\x1b[2Jx", {}, "x"); }},
        Escape{"DeleteCharacterInALinkTarget",
               [](TarWriter& t) { t.add_pax_entry('2', "Kestrovane.app/l", "lib\x7f"); }},
        Escape{"DotDotClimb",
               [](TarWriter& t) { t.add_file("Kestrovane.app/../../escaped", "x"); }},
        Escape{"WriteThroughALinkToTheOutside",
               [](TarWriter& t) {
                   // The link itself stays inside. As plain text the second path ends in `out`,
                   // but followed on disk `lib` is Kestrovane.app, and two steps up from there is
                   // `inner`.
                   t.add_link("Kestrovane.app/lib", ".");
                   t.add_file("Kestrovane.app/lib/../../escaped", "x");
               }},
        Escape{"FolderModeThroughALink",
               [](TarWriter& t) {
                   // A mode change that follows links would hit Kestrovane.app instead of the
                   // entry.
                   t.add_link("Kestrovane.app/up", ".");
                   t.add_directory("Kestrovane.app/up", 0777);
               }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrovane::updater
