// Every control handler that changes a setting: it changes exactly its field, and the change goes
// through the pipeline once: the engine gets it, the file holds it, or a failed save is logged as
// one and the change stays.
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "kestrovane/core/i18n.hpp"
#include "kestrovane/core/testing/log_capture.hpp"
#include "kestrovane/core/unique_fd.hpp"
#include "view_fixture.hpp"

namespace kestrovane::view::testing {
namespace {

// Counts the saves of the settings file: each one renames its temporary file over it.
class SaveCounter {
public:
    explicit SaveCounter(const std::filesystem::path& dir)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_TRUE(fd_) << std::strerror(errno);
        EXPECT_GE(::inotify_add_watch(fd_.get(), dir.c_str(), IN_MOVED_TO), 0)
            << std::strerror(errno);
    }

    // The saves since the last call.
    int take() {
        int saves = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && std::strcmp(event->name, "settings.toml") == 0) ++saves;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return saves;
    }

private:
    core::UniqueFd fd_;
};

struct HandlerCase {
    const char* name;
    // Runs before the record is noted (a drag needs its press first).
    std::function<void(MainView&)> setup;
    std::function<void(MainView&)> act;
    // What the handler does to the record as it was before.
    std::function<void(core::Settings&)> change;
    // The engine only shows some settings; a resolution it has not seen yet rides along with the
    // handler's record, and the engine's output size shows that the record reached it.
    bool ride_along = true;
};

HandlerCase switch_case(const char* name, SettingSwitch which, bool core::Settings::*field) {
    return {name,
            {},
            [which, field](MainView& v) { v.switch_clicked(which, v.settings().*field); },
            [field](core::Settings& s) { s.*field = !(s.*field); }};
}

std::vector<HandlerCase> handler_cases() {
    using S = SettingSwitch;
    using core::Settings;
    std::vector<HandlerCase> cases = {
        switch_case("show-preview", S::ShowPreview, &Settings::show_preview),
        switch_case("vcam", S::VirtualCamera, &Settings::virtual_camera),
        switch_case("nudity", S::Nudity, &Settings::nudity_guard),
        switch_case("sbs", S::ScanBeforeShow, &Settings::scan_before_show),
        switch_case("scene", S::Scene, &Settings::scene_guard),
        switch_case("dbg", S::ShowDetections, &Settings::show_detections),
        switch_case("discord", S::Discord, &Settings::discord_presence),
        switch_case("auto-update", S::AutoUpdate, &Settings::auto_update),
        switch_case("text-guard", S::TextGuard, &Settings::text_guard),
        switch_case("text-system", S::TextSystem, &Settings::text_system_names),
        switch_case("text-email", S::TextEmail, &Settings::text_emails),
        switch_case("text-phone", S::TextPhone, &Settings::text_phones),
        // Switched back: a second click of the same switch.
        switch_case("show-preview again", S::ShowPreview, &Settings::show_preview),
    };
    const auto other_resolution = [](const Settings& s) {
        return s.resolution == core::Resolution::P720 ? core::Resolution::P1080
                                                      : core::Resolution::P720;
    };
    cases.push_back({"res",
                     {},
                     [other_resolution](MainView& v) {
                         v.option_chosen(SettingGroup::Resolution,
                                         static_cast<std::uint8_t>(other_resolution(v.settings())));
                     },
                     [other_resolution](Settings& s) { s.resolution = other_resolution(s); },
                     false});
    cases.push_back({"fps",
                     {},
                     [](MainView& v) { v.option_chosen(SettingGroup::FrameRate, 1); },
                     [](Settings& s) { s.frame_rate = core::FrameRate::Fps60; }});
    cases.push_back({"model",
                     {},
                     [](MainView& v) { v.option_chosen(SettingGroup::Model, 1); },
                     [](Settings& s) { s.model = core::DetectorModel::Accurate; }});
    cases.push_back({"style",
                     {},
                     [](MainView& v) { v.option_chosen(SettingGroup::Style, 1); },
                     [](Settings& s) { s.style = core::CensorStyle::Pixelate; }});
    // The option already selected: saved and configured again, nothing else changes.
    cases.push_back({"style again",
                     {},
                     [](MainView& v) { v.option_chosen(SettingGroup::Style, 1); },
                     [](Settings&) {}});
    cases.push_back({"scope",
                     {},
                     [](MainView& v) { v.option_chosen(SettingGroup::Scope, 1); },
                     [](Settings& s) { s.scope = core::CensorScope::FullFrame; }});
    cases.push_back({"language",
                     {},
                     [](MainView& v) { v.option_chosen(SettingGroup::Language, 2); },
                     [](Settings& s) { s.language = core::Language::German; }});
    cases.push_back({"color-3",
                     {},
                     [](MainView& v) {
                         v.swatch_clicked({0xFF, 0x3B, 0x5C});
                     },
                     [](Settings& s) {
                         s.censor_color = {0xFF, 0x3B, 0x5C};
                     }});
    cases.push_back(
        {"label switched off",
         {},
         [](MainView& v) { v.category_clicked(core::Label::FemaleBreastExposed, true); },
         [](Settings& s) { std::erase(s.labels, core::Label::FemaleBreastExposed); }});
    cases.push_back({"label switched on",
                     {},
                     [](MainView& v) { v.category_clicked(core::Label::AnusExposed, false); },
                     [](Settings& s) { s.labels.push_back(core::Label::AnusExposed); }});
    cases.push_back({"remove-image",
                     {},
                     [](MainView& v) { v.remove_image_clicked(); },
                     [](Settings& s) { s.censor_image.reset(); }});
    cases.push_back({"remove-image without one",
                     {},
                     [](MainView& v) { v.remove_image_clicked(); },
                     [](Settings&) {}});
    cases.push_back({"slider press",
                     [](MainView& v) {
                         v.slider_track(SliderKind::Threshold) = {10, 40, 100, 18};
                     },
                     [](MainView& v) { v.slider_pressed(SliderKind::Threshold, 60); },
                     [](Settings& s) { s.threshold = 0.5f * 0.7f + 0.15f; }});
    cases.push_back({"slider drag",
                     [](MainView& v) {
                         v.slider_track(SliderKind::Hold) = {10, 80, 100, 18};
                         v.slider_pressed(SliderKind::Hold, 10);
                     },
                     [](MainView& v) { v.slider_dragged(500, true); },
                     [](Settings& s) { s.hold_ms = 2000; }});
    return cases;
}

std::pair<std::uint32_t, std::uint32_t> pattern_size(core::Resolution r) {
    return r == core::Resolution::P720 ? std::pair<std::uint32_t, std::uint32_t>{1280, 720}
                                       : std::pair<std::uint32_t, std::uint32_t>{1920, 1080};
}

class HandlerPipeline : public ViewTest {
protected:
    void SetUp() override {
        core::i18n::set_language(core::Language::English);
        core::Settings stored = pattern_settings();
        stored.censor_image = config_.path() / "logo.png";
        store(stored);
        view_ = make_view();
        shared_ = view_->shared();
        ASSERT_TRUE(wait_still(
            [&] { return shared_->stats()->output_size == pattern_size(core::Resolution::P720); }));
    }
    void TearDown() override { core::i18n::set_language(core::Language::English); }

    // Runs the case and returns the record it should have left; `forget` drops what the setup
    // left behind (its own save, its own log lines).
    core::Settings run(const HandlerCase& c, const std::function<void()>& forget) {
        if (c.setup) c.setup(*view_);
        forget();
        if (c.ride_along) {
            auto& s = view_->edit_settings();
            s.resolution = s.resolution == core::Resolution::P720 ? core::Resolution::P1080
                                                                  : core::Resolution::P720;
        }
        core::Settings expected = view_->settings();
        c.change(expected);
        c.act(*view_);
        return expected;
    }

    void expect_engine_has(const core::Settings& expected, const char* name) {
        EXPECT_TRUE(wait_still([&] {
            return shared_->stats()->output_size == pattern_size(expected.resolution);
        })) << name;
    }

    std::unique_ptr<MainView> view_;
    std::shared_ptr<engine::Shared> shared_;
};

TEST_F(HandlerPipeline, EachHandlerChangesItsFieldAndSavesOnce) {
    SaveCounter saves(core::Settings::dir());
    for (const HandlerCase& c : handler_cases()) {
        const core::Settings expected = run(c, [&] { saves.take(); });
        EXPECT_EQ(view_->settings(), expected) << c.name;
        EXPECT_EQ(saves.take(), 1) << c.name;
        EXPECT_EQ(core::Settings::load(), expected) << c.name;
        expect_engine_has(expected, c.name);
    }
    EXPECT_EQ(core::i18n::current_language(), core::Language::German);
}

TEST_F(HandlerPipeline, AFailedSaveIsReportedOnceAndTheChangeStays) {
    // A file where the settings folder should be: nothing can be written.
    std::filesystem::remove_all(core::Settings::dir());
    std::ofstream(core::Settings::dir()) << "not a folder";
    core::testing::LogCapture log;
    for (const HandlerCase& c : handler_cases()) {
        const core::Settings expected = run(c, [&] { log.clear(); });
        EXPECT_EQ(view_->settings(), expected) << c.name;
        const auto failure = view_->settings().save();
        ASSERT_FALSE(failure.has_value()) << c.name;
        EXPECT_EQ(log.count("warning", "kestrovane::view",
                            "Einstellungen nicht gespeichert: " + failure.error().full_text()),
                  1)
            << c.name << "\n"
            << log.text();
        expect_engine_has(expected, c.name);
    }
}

TEST_F(HandlerPipeline, AnOptionOutsideTheEnumerationChangesNothing) {
    SaveCounter saves(core::Settings::dir());
    const core::Settings before = view_->settings();
    view_->option_chosen(SettingGroup::Resolution, 4);
    view_->option_chosen(SettingGroup::Scope, 2);
    view_->option_chosen(SettingGroup::Language, 12);
    EXPECT_EQ(view_->settings(), before);
    EXPECT_EQ(saves.take(), 0);
}

TEST_F(HandlerPipeline, ASwitchClickedTwiceBeforeARenderStoresTheOppositeOfWhatItShowed) {
    const bool shown = view_->settings().scene_guard;
    view_->switch_clicked(SettingSwitch::Scene, shown);
    view_->switch_clicked(SettingSwitch::Scene, shown);
    EXPECT_EQ(view_->settings().scene_guard, !shown);
    EXPECT_EQ(core::Settings::load().scene_guard, !shown);
}

}  // namespace
}  // namespace kestrovane::view::testing
