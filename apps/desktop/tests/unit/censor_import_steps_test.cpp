// The censor image import's steps without a view: the copy's name, the picture check, the copy,
// and which previous picture may be deleted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <chrono>
#include <future>

#include <filesystem>
#include <string>
#include <vector>

#include "censor_import_pictures.hpp"
#include "kestrovane/core/testing/temp_dir.hpp"
#include "kestrovane/core/unique_fd.hpp"
#include "view/censor_import.hpp"

namespace kestrovane::view {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::write_picture;
using testing::write_png_header;
using testing::write_text;

TEST(CensorImportName, ExtensionOfTheChosenName) {
    const struct {
        const char* chosen;
        const char* extension;
    } cases[] = {
        {"/pictures/Logo.PNG", "png"},
        {"/pictures/photo.JPeG", "jpeg"},
        {"/pictures/archive.tar.GZ", "gz"},
        {"/pictures/logo", "png"},
        {"/pictures/.hidden", "png"},  // a leading "." starts no extension
        {"/pictures/..hidden", "hidden"},
        {"/pictures/Logo.", ""},
        {"/pic.tures/logo", "png"},  // a "." in a folder's name is no extension
        {"logo.Bmp", "bmp"},
        {"/pictures/bild.ÄÖÜ", "äöü"},
        {"/pictures/bild.\xff\x41", "\xff\x61"},  // not UTF-8: only ASCII letters are lowered
        {"/pictures/..", "png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(censor_image_extension(c.chosen), c.extension) << c.chosen;
}

TEST(CensorImportName, NameFromTimeAndExtension) {
    EXPECT_EQ(censor_image_name(1234, "png"), "censor-image-1234.png");
    EXPECT_EQ(censor_image_name(0, "bmp"), "censor-image-0.bmp");
    EXPECT_EQ(censor_image_name(-5, "png"), "censor-image-0.png");  // before 1970
    EXPECT_EQ(censor_image_name(1'700'000'000, ""), "censor-image-1700000000.");
    EXPECT_GT(unix_seconds_now(), 1'700'000'000);
}

TEST(CensorImportName, OwnNameForm) {
    const struct {
        const char* name;
        bool own;
    } cases[] = {
        {"censor-image-1234.png", true},
        {"censor-image-0.bmp", true},
        {"censor-image-7.", true},
        {"censor-image-1.äöü", true},
        {"censor-image-.png", false},
        {"censor-image-12a.png", false},
        {"censor-image-12", false},
        {"censor-image-1.PNG", false},
        {"censor-image-1.tar.gz", false},
        {"xcensor-image-1.png", false},
        {"settings.toml", false},
        {"kestrovane.log", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_censor_image_name(c.name), c.own) << c.name;
}

class CensorImportFiles : public ::testing::Test {
protected:
    core::testing::TempDir temp_{"kv-censor"};
    fs::path dir_ = temp_.path() / "config" / "Kestrovane";
};

TEST_F(CensorImportFiles, ReadablePicturesPass) {
    for (const char* format : {"PNG", "BMP"}) {
        const fs::path picture = temp_.path() / (std::string("logo.") + format);
        ASSERT_TRUE(write_picture(picture, format)) << format;
        const auto checked = check_censor_image(picture);
        EXPECT_TRUE(checked.has_value()) << format << ": " << checked.error().full_text();
    }
}

TEST_F(CensorImportFiles, UnreadablePicturesAreRefusedWithTheirReason) {
    write_text(temp_.path() / "fake.png", "this is only text\n");
    write_png_header(temp_.path() / "header-only.png", 64, 64);
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"fake.png", "Datei nicht lesbar: "},
        {"missing.png", "Datei nicht lesbar: No such file or directory"},
        // A size the engine can hold, but no pixels: the decoder itself fails.
        {"header-only.png", "Datei nicht lesbar: "},
    };
    for (const auto& c : cases) {
        const auto checked = check_censor_image(temp_.path() / c.file);
        ASSERT_FALSE(checked.has_value()) << c.file;
        EXPECT_TRUE(checked.error().full_text().starts_with(c.message))
            << c.file << ": " << checked.error().full_text();
    }
}

// A pipe or a device in the picture's place is refused at once: nothing waits for a writer, and
// nothing reads a device's endless bytes.
TEST_F(CensorImportFiles, PipesAndDevicesAreRefusedWithoutWaiting) {
    const fs::path fifo = temp_.path() / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& path : {fifo, fs::path("/dev/zero")}) {
        SCOPED_TRACE(path.string());
        auto checked = std::async(std::launch::async, [&] { return check_censor_image(path); });
        if (checked.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            // Opening the other end lets a reader stuck in open() go on, so the test can end.
            const core::UniqueFd writer(::open(path.c_str(), O_RDWR | O_CLOEXEC));
            ADD_FAILURE() << "the check waited for a writer";
        }
        const auto result = checked.get();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().full_text(), "Datei nicht lesbar: keine gewöhnliche Datei");
    }
}

// The header alone decides: these files have no pixel data, so a decode would fail with the
// decoder's own text instead of the size.
TEST_F(CensorImportFiles, OversizedPicturesAreRefusedByTheirHeader) {
    const struct {
        std::uint32_t width;
        std::uint32_t height;
        const char* message;
    } cases[] = {
        {20000, 20000, "Bild zu groß: 20000 × 20000 (höchstens 16384 × 16384)"},
        {16385, 10, "Bild zu groß: 16385 × 10 (höchstens 16384 × 16384)"},
        {10, 16385, "Bild zu groß: 10 × 16385 (höchstens 16384 × 16384)"},
        {16384, 16384, "Bild zu groß: 16384 × 16384 (mehr als 256 MiB entpackt)"},
    };
    for (const auto& c : cases) {
        const fs::path picture = temp_.path() / "huge.png";
        write_png_header(picture, c.width, c.height);
        const auto checked = check_censor_image(picture);
        ASSERT_FALSE(checked.has_value()) << c.width << "x" << c.height;
        EXPECT_EQ(checked.error().full_text(), c.message);
    }
}

TEST_F(CensorImportFiles, CopyGoesIntoTheFolderUnderTheTimedName) {
    const fs::path picture = temp_.path() / "Logo.PNG";
    ASSERT_TRUE(write_picture(picture, "PNG"));
    // The folder and its parent do not exist yet.
    const auto copied = copy_censor_image(picture, censor_image_extension(picture), dir_, 1234);
    ASSERT_TRUE(copied.has_value()) << copied.error().full_text();
    EXPECT_EQ(*copied, dir_ / "censor-image-1234.png");
    EXPECT_EQ(read_bytes(*copied), read_bytes(picture));
    EXPECT_TRUE(fs::exists(picture));

    // The same second and extension again: the new picture replaces the copy.
    const fs::path other = temp_.path() / "other.png";
    ASSERT_TRUE(write_picture(other, "PNG", 3, 3));
    const auto again = copy_censor_image(other, "png", dir_, 1234);
    ASSERT_TRUE(again.has_value()) << again.error().full_text();
    EXPECT_EQ(*again, *copied);
    EXPECT_EQ(read_bytes(*again), read_bytes(other));
}

TEST_F(CensorImportFiles, CopyFailureCarriesTheSystemsText) {
    const fs::path picture = temp_.path() / "logo.png";
    ASSERT_TRUE(write_picture(picture, "PNG"));
    // The folder cannot be made where a file stands.
    write_text(temp_.path() / "blocked", "");
    const auto copied = copy_censor_image(picture, "png", temp_.path() / "blocked" / "Kv", 5);
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error().full_text(),
              std::make_error_code(std::errc::not_a_directory).message());
    // A chosen file that vanished between the check and the copy.
    const auto vanished = copy_censor_image(temp_.path() / "gone.png", "png", dir_, 5);
    ASSERT_FALSE(vanished.has_value());
    EXPECT_FALSE(fs::exists(dir_ / "censor-image-5.png"));
}

// Only an earlier copy of the import itself may go: the path comes from a settings file that a
// person or a fault may have changed.
TEST_F(CensorImportFiles, OnlyAnEarlierCopyIsDeleted) {
    fs::create_directories(dir_ / "sub");
    const fs::path outside = temp_.path() / "outside";
    fs::create_directories(outside);
    const fs::path destination = dir_ / "censor-image-900.png";
    for (const fs::path& file : {dir_ / "settings.toml", dir_ / "kestrovane.log",
                                 dir_ / "censor-image-1.png", dir_ / "censor-image-2.png",
                                 dir_ / "censor-image-3.PNG", dir_ / "sub" / "censor-image-4.png",
                                 outside / "censor-image-5.png", destination, dir_ / "target.png"})
        write_text(file, "kept?");
    fs::create_symlink(dir_ / "target.png", dir_ / "censor-image-6.png");
    fs::create_symlink(outside / "censor-image-5.png", dir_ / "censor-image-7.png");
    fs::create_directories(dir_ / "censor-image-8.png");

    const struct {
        fs::path previous;
        bool deleted;
    } cases[] = {
        {dir_ / "censor-image-1.png", true},
        {dir_ / "." / "censor-image-2.png", true},
        {dir_ / "settings.toml", false},
        {dir_ / "kestrovane.log", false},
        {dir_ / "censor-image-3.PNG", false},
        {dir_ / "sub" / "censor-image-4.png", false},
        {dir_ / "sub" / ".." / ".." / ".." / "outside" / "censor-image-5.png", false},
        {outside / "censor-image-5.png", false},
        {dir_ / "censor-image-6.png", false},  // a link to a file in the folder
        {dir_ / "censor-image-7.png", false},  // a link to a file outside
        {dir_ / "censor-image-8.png", false},  // a folder
        {destination, false},
        {dir_ / "censor-image-99.png", false},  // already gone
        {fs::path("censor-image-1.png"), false},
    };
    for (const auto& c : cases) {
        const bool existed = fs::symlink_status(c.previous).type() != fs::file_type::not_found;
        EXPECT_EQ(delete_previous_censor_image(c.previous, dir_, destination), c.deleted)
            << c.previous;
        if (existed) {
            EXPECT_EQ(fs::symlink_status(c.previous).type() == fs::file_type::not_found, c.deleted)
                << c.previous;
        }
    }
    // What the links point to is untouched.
    EXPECT_EQ(read_bytes(dir_ / "target.png"), "kept?");
    EXPECT_EQ(read_bytes(outside / "censor-image-5.png"), "kept?");
}

}  // namespace
}  // namespace kestrovane::view
