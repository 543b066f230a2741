// The censor image import on a real main view: the picture is checked and copied off the UI
// thread, becomes the censor picture with the style Image, goes through the settings-change tail
// (the file on disk), and the previous copy is deleted only when it is an earlier copy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "censor_import_pictures.hpp"
#include "kestrovane/core/testing/log_capture.hpp"
#include "kestrovane/core/testing/temp_dir.hpp"
#include "view/censor_import.hpp"
#include "view_fixture.hpp"

namespace kestrovane::view {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::wait_until;
using testing::write_picture;
using testing::write_text;

constexpr std::string_view kTarget = "kestrovane::view";

class CensorImportView : public testing::ViewTest {
protected:
    // The settings the view starts with: the test pattern, the style Blur, and `previous` as the
    // censor picture.
    void start(std::optional<fs::path> previous = std::nullopt) {
        core::Settings settings = testing::pattern_settings();
        settings.style = core::CensorStyle::Blur;
        settings.censor_image = std::move(previous);
        fs::create_directories(core::Settings::dir());
        store(settings);
        view_ = make_view();
    }

    // Imports and waits until the view holds a new censor picture.
    fs::path import(std::vector<fs::path> chosen) {
        const auto before = view_->settings().censor_image;
        view_->import_censor_image(std::move(chosen));
        EXPECT_TRUE(wait_until([&] { return view_->settings().censor_image != before; }));
        return view_->settings().censor_image.value_or(fs::path());
    }

    // Waits until a warning of the view starts with `start`.
    bool wait_for_warning(const std::string& start) {
        return wait_until([&] {
            return log_.text().find(" warning " + std::string(kTarget) + " ") !=
                       std::string::npos &&
                   log_.text().find(start) != std::string::npos;
        });
    }

    core::testing::LogCapture log_;
    core::testing::TempDir pictures_{"kv-pictures"};
    std::unique_ptr<MainView> view_;
};

TEST_F(CensorImportView, PictureBecomesTheCensorImage) {
    start();
    const fs::path picture = pictures_.path() / "Logo.PNG";
    ASSERT_TRUE(write_picture(picture, "PNG"));
    const auto before = unix_seconds_now();
    // Of several chosen paths only the first counts (the second is no picture).
    const fs::path copied = import({picture, pictures_.path() / "missing.png"});
    const auto after = unix_seconds_now();

    const std::string name = copied.filename().string();
    ASSERT_TRUE(name.starts_with("censor-image-") && name.ends_with(".png")) << name;
    const auto seconds = std::stoll(name.substr(13, name.size() - 13 - 4));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    EXPECT_EQ(copied.parent_path(), core::Settings::dir());
    EXPECT_EQ(read_bytes(copied), read_bytes(picture));
    EXPECT_EQ(view_->settings().style, core::CensorStyle::Image);
    // The tail saved the change.
    const core::Settings stored = core::Settings::load();
    EXPECT_EQ(stored.censor_image, copied);
    EXPECT_EQ(stored.style, core::CensorStyle::Image);
    EXPECT_EQ(log_.text().find("Kein lesbares Bild"), std::string::npos);
}

TEST_F(CensorImportView, NameWithoutExtensionGivesPng) {
    start();
    const fs::path picture = pictures_.path() / "logo";
    ASSERT_TRUE(write_picture(picture, "BMP"));
    const fs::path copied = import({picture});
    EXPECT_TRUE(copied.filename().string().ends_with(".png")) << copied;
    EXPECT_EQ(read_bytes(copied), read_bytes(picture));
}

TEST_F(CensorImportView, RefusedPictureChangesNothing) {
    const fs::path previous = pictures_.path() / "old.png";
    ASSERT_TRUE(write_picture(previous, "PNG"));
    start(previous);
    const core::Settings before = view_->settings();
    const fs::path fake = pictures_.path() / "fake.png";
    write_text(fake, "just text\n");
    testing::write_png_header(pictures_.path() / "huge.png", 20000, 20000);

    const struct {
        fs::path chosen;
        std::string warning;
    } cases[] = {
        {fake, "Kein lesbares Bild: Datei nicht lesbar: "},
        {pictures_.path() / "huge.png",
         "Kein lesbares Bild: Bild zu groß: 20000 × 20000 (höchstens 16384 × 16384)"},
    };
    for (const auto& c : cases) {
        log_.clear();
        view_->import_censor_image({c.chosen});
        EXPECT_TRUE(wait_for_warning(c.warning)) << c.chosen << "\n" << log_.text();
        // Let a wrongly handed-back copy arrive before looking.
        wait_until([] { return false; }, std::chrono::milliseconds(100));
        EXPECT_EQ(view_->settings(), before) << c.chosen;
        EXPECT_EQ(core::Settings::load().censor_image, previous);
    }
    for (const auto& entry : fs::directory_iterator(core::Settings::dir()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("censor-image-")) << entry.path();
}

TEST_F(CensorImportView, CancelOrEmptyAnswerDoesNothing) {
    start();
    const core::Settings before = view_->settings();
    view_->import_censor_image({});
    wait_until([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(view_->settings(), before);
    EXPECT_EQ(log_.lines_of(kTarget), 0);
}

TEST_F(CensorImportView, EarlierCopyIsReplaced) {
    const fs::path earlier = core::Settings::dir() / "censor-image-1.png";
    fs::create_directories(core::Settings::dir());
    ASSERT_TRUE(write_picture(earlier, "PNG"));
    start(earlier);
    const fs::path picture = pictures_.path() / "logo.bmp";
    ASSERT_TRUE(write_picture(picture, "BMP"));
    const fs::path copied = import({picture});
    EXPECT_TRUE(copied.filename().string().ends_with(".bmp")) << copied;
    EXPECT_TRUE(fs::exists(copied));
    EXPECT_FALSE(fs::exists(earlier));
}

// A censor picture named in the settings file that is not an earlier copy stays where it is.
TEST_F(CensorImportView, OtherPreviousPicturesAreLeftAlone) {
    const fs::path dir = core::Settings::dir();
    fs::create_directories(dir / "sub");
    const fs::path target = pictures_.path() / "target.png";
    write_text(target, "target");
    const struct {
        fs::path previous;
        bool link;
    } cases[] = {
        {pictures_.path() / "censor-image-1.png", false},  // outside the folder
        {dir / "kestrovane.log", false},
        {dir / "sub" / "censor-image-2.png", false},
        {dir / "censor-image-3.png", true},
    };
    for (const auto& c : cases) {
        if (c.link)
            fs::create_symlink(target, c.previous);
        else
            write_text(c.previous, "keep me");
        start(c.previous);
        const fs::path picture = pictures_.path() / "logo.png";
        ASSERT_TRUE(write_picture(picture, "PNG"));
        const fs::path copied = import({picture});
        EXPECT_EQ(view_->settings().censor_image, copied) << c.previous;
        EXPECT_TRUE(fs::is_symlink(c.previous) || fs::exists(c.previous)) << c.previous;
        if (c.link)
            EXPECT_TRUE(fs::is_symlink(c.previous)) << c.previous;
        else
            EXPECT_EQ(read_bytes(c.previous), "keep me") << c.previous;
        view_.reset();
        fs::remove(copied);
    }
    EXPECT_EQ(read_bytes(target), "target");
}

// The chosen file is a pipe that no one writes yet, so the check blocks on it: the import has to
// return all the same, and the check ends only once the test feeds the pipe.
TEST_F(CensorImportView, ImportReturnsBeforeThePictureIsRead) {
    start();
    const fs::path pipe = pictures_.path() / "slow.png";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::atomic<bool> returned{false};
    std::atomic<bool> rescued{false};
    // Only for a faulty import that reads on the caller's thread: after the wait limit, end every
    // opening of the pipe at once so the test fails instead of hanging.
    std::jthread rescue([&](std::stop_token stop) {
        const auto deadline = std::chrono::steady_clock::now() + testing::kWaitLimit;
        while (!stop.stop_requested() && !returned.load()) {
            if (std::chrono::steady_clock::now() > deadline) {
                rescued = true;
                // Opens only while a reader waits; closing at once gives it the end of the file.
                const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    view_->import_censor_image({pipe});
    returned = true;
    ASSERT_FALSE(rescued.load()) << "the import waited for the picture";

    // The window still runs its tick while the picture is being read.
    const auto ticks = view_->tick_counter();
    EXPECT_TRUE(wait_until([&] { return view_->tick_counter() > ticks + 2; }));

    // Feeds text to every opening of the pipe for reading (the check may open it more than once)
    // until the check gives up on it.
    const auto deadline = std::chrono::steady_clock::now() + testing::kWaitLimit;
    while (log_.text().find("Kein lesbares Bild: ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        // Opens only while a reader waits, never blocks.
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            const std::string text = "no picture at all\n";
            EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
            ::close(fd);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(wait_for_warning("Kein lesbares Bild: ")) << log_.text();
    EXPECT_EQ(view_->settings().style, core::CensorStyle::Blur);
}

}  // namespace
}  // namespace kestrovane::view
