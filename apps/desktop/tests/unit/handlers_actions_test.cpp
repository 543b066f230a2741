// The handlers that do more than store a value: the language (and the window's fixed texts that
// follow it), the censor image's file panel and the manual update check.
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include "censor_import_pictures.hpp"
#include "kestrovane/core/i18n.hpp"
#include "kestrovane/core/testing/log_capture.hpp"
#include "shell/main_window.hpp"
#include "ui/blocks/badge.hpp"
#include "ui/blocks/link.hpp"
#include "ui/blocks/notice_point.hpp"
#include "ui/blocks/pill_button.hpp"
#include "view/form/option_group.hpp"
#include "view/main_window_ui.hpp"
#include "view_fixture.hpp"

namespace kestrovane::view::testing {
namespace {

class Handlers : public ViewTest {
protected:
    void SetUp() override { core::i18n::set_language(core::Language::English); }
    void TearDown() override { core::i18n::set_language(core::Language::English); }
};

using LanguageHandler = Handlers;

// The window's fixed texts as they read now.
struct FixedTexts {
    QString live_preview;
    QString quit_menu;
    QString accept;
    QString quit;
    QString terms;
    std::string terms_url;
    QString first_point;
};

FixedTexts fixed_texts(const shell::MainWindow& window, const MainView& view) {
    auto* overlay = view.ui()->terms_overlay();
    return {view.ui()->live_preview_label()->text(),
            window.quit_action()->text(),
            overlay->findChild<ui::PillButton*>("terms-accept")->label(),
            overlay->findChild<ui::PillButton*>("terms-quit")->label(),
            overlay->terms_link()->text(),
            overlay->terms_link()->url(),
            overlay->findChildren<ui::NoticePoint*>().front()->label()->text()};
}

TEST_F(LanguageHandler, SystemStoresAutoAndTheWindowShowsTheResolvedLanguage) {
    core::testing::EnvGuard lang("KESTROVANE_LANG", "de");
    core::Settings stored = pattern_settings();
    stored.language = core::Language::English;
    stored.accepted_terms = 0;  // the first-run notice is up
    store(stored);
    auto* view = new MainView(MainView::Options{}, nullptr);
    shell::MainWindow window(view);

    // The language group as the settings panel places it, wired to the view's handler.
    QPointer<MainView> guard(view);
    form::OptionGroup group("language", {{0, "System"}, {1, "English"}, {2, "Deutsch"}},
                            [guard](std::uint8_t value) {
                                if (guard) guard->option_chosen(SettingGroup::Language, value);
                            });
    group.resize(400, 32);
    group.refresh(static_cast<std::uint8_t>(view->settings().language));
    EXPECT_EQ(group.selected(), std::optional<std::size_t>(1));

    FixedTexts english = fixed_texts(window, *view);
    EXPECT_EQ(english.live_preview, "LIVE PREVIEW");
    EXPECT_EQ(english.quit_menu, "Quit Kestrovane");
    EXPECT_EQ(english.accept, "Accept");
    EXPECT_EQ(english.quit, "Quit");
    EXPECT_EQ(english.terms, "Terms of Use");
    EXPECT_FALSE(english.terms_url.ends_with("/de/terms"));
    EXPECT_TRUE(english.first_point.startsWith("Kestrovane helps you hide nudity"));

    QTest::mouseClick(group.button(0), Qt::LeftButton);
    EXPECT_EQ(view->settings().language, core::Language::Auto);
    EXPECT_EQ(core::Settings::load().language, core::Language::Auto);
    EXPECT_EQ(core::i18n::current_language(), core::Language::German);
    group.refresh(static_cast<std::uint8_t>(view->settings().language));
    ASSERT_EQ(group.selected(), std::optional<std::size_t>(0));

    // At once, without another render.
    const FixedTexts german = fixed_texts(window, *view);
    EXPECT_EQ(german.live_preview, "LIVE-VORSCHAU");
    EXPECT_EQ(german.quit_menu, "Kestrovane beenden");
    EXPECT_EQ(german.accept, "Akzeptieren");
    EXPECT_EQ(german.quit, "Beenden");
    EXPECT_EQ(german.terms, "Nutzungsbedingungen");
    EXPECT_TRUE(german.terms_url.ends_with("/de/terms"));
    EXPECT_TRUE(german.first_point.startsWith("Kestrovane hilft dir"));

    QTest::mouseClick(group.button(1), Qt::LeftButton);
    EXPECT_EQ(view->settings().language, core::Language::English);
    EXPECT_EQ(fixed_texts(window, *view).live_preview, "LIVE PREVIEW");
    EXPECT_EQ(fixed_texts(window, *view).quit_menu, "Quit Kestrovane");
}

using PickImage = Handlers;

TEST_F(PickImage, ThePanelAsksForOneFileAndItsAnswerIsImported) {
    const auto picture = config_.path() / "logo.png";
    ASSERT_TRUE(write_picture(picture, "PNG"));
    store(pattern_settings());
    QPointer<QFileDialog> seen;
    QFileDialog::FileMode mode = QFileDialog::Directory;
    QString confirm;
    MainView::Options options;
    options.file_panel_opened = [&](QFileDialog& panel) {
        seen = &panel;
        mode = panel.fileMode();
        confirm = panel.labelText(QFileDialog::Accept);
        panel.selectFile(QString::fromStdString(picture.string()));
        static_cast<QDialog&>(panel).accept();  // QFileDialog hides it
    };
    auto view = make_view(std::move(options));
    const core::Settings before = view->settings();

    view->pick_image_clicked();
    EXPECT_EQ(mode, QFileDialog::ExistingFile);
    EXPECT_EQ(confirm, "Use as censor image");
    // The handler itself stores nothing; the import does, later.
    EXPECT_EQ(view->settings(), before);
    ASSERT_TRUE(wait_until([&] { return view->settings().censor_image.has_value(); }));
    EXPECT_EQ(view->settings().style, core::CensorStyle::Image);
    EXPECT_EQ(view->settings().censor_image->parent_path(), core::Settings::dir());
    // The answered panel is released, not kept under the view.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(seen.isNull());

    core::i18n::set_language(core::Language::German);
    view->pick_image_clicked();
    EXPECT_EQ(confirm, "Als Zensurbild verwenden");
}

TEST_F(PickImage, ACancelledPanelChangesNothing) {
    store(pattern_settings());
    MainView::Options options;
    options.file_panel_opened = [](QFileDialog& panel) { panel.reject(); };
    auto view = make_view(std::move(options));
    const core::Settings before = view->settings();
    view->pick_image_clicked();
    wait_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(view->settings(), before);
    EXPECT_EQ(core::Settings::load(), before);
}

TEST_F(Handlers, CheckNowRendersTheNewStateAtOnce) {
    store(pattern_settings());
    auto view = make_view();
    ASSERT_FALSE(view->ui()->update_badge()->isVisibleTo(view.get()));
    // A state another thread left behind; the view has not rendered it yet.
    updater::UpdateInfo info;
    info.version = "9.9.9";
    view->update_state()->replace(updater::Available{info});
    ASSERT_FALSE(view->ui()->update_badge()->isVisibleTo(view.get()));
    view->check_update_clicked();
    EXPECT_TRUE(view->ui()->update_badge()->isVisibleTo(view.get()));
}

}  // namespace
}  // namespace kestrovane::view::testing
