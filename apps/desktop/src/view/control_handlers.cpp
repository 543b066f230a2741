#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <algorithm>

#include "kestrovane/core/i18n.hpp"
#include "kestrovane/core/language.hpp"
#include "view/form/slider.hpp"
#include "view/main_view.hpp"
#include "view/setting_switches.hpp"

namespace kestrovane::view {

namespace {

// How many variants the group's enumeration has; an option value is an index below it.
std::uint8_t variants(SettingGroup group) {
    switch (group) {
        case SettingGroup::Resolution:
            return 4;
        case SettingGroup::FrameRate:
            return 2;
        case SettingGroup::Model:
            return 3;
        case SettingGroup::Style:
            return 4;
        case SettingGroup::Scope:
            return 2;
        case SettingGroup::Language:
            return static_cast<std::uint8_t>(core::kAllLanguages.size());
    }
    return 0;
}

}  // namespace

void MainView::switch_clicked(SettingSwitch which, bool shown) {
    const NotedHotkeys noted = note_hotkeys();
    switch_field(settings_, which) = !shown;
    settings_changed(noted);
}

void MainView::option_chosen(SettingGroup group, std::uint8_t value) {
    // The groups only offer their enumeration's variants; anything else would put a value into
    // the settings that no variant names.
    if (value >= variants(group)) return;
    if (group == SettingGroup::Language) {
        const auto language = static_cast<core::Language>(value);
        // The language in effect changes first (Auto resolves here); the setting keeps the choice.
        core::i18n::set_language(language);
        const NotedHotkeys noted = note_hotkeys();
        settings_.language = language;
        settings_changed(noted);
        // Texts outside the view's render (the window's menu) follow Qt's own language signal.
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(window(), &change);
        return;
    }
    const NotedHotkeys noted = note_hotkeys();
    switch (group) {
        case SettingGroup::Resolution:
            settings_.resolution = static_cast<core::Resolution>(value);
            break;
        case SettingGroup::FrameRate:
            settings_.frame_rate = static_cast<core::FrameRate>(value);
            break;
        case SettingGroup::Model:
            settings_.model = static_cast<core::DetectorModel>(value);
            break;
        case SettingGroup::Style:
            settings_.style = static_cast<core::CensorStyle>(value);
            break;
        case SettingGroup::Scope:
            settings_.scope = static_cast<core::CensorScope>(value);
            break;
        case SettingGroup::Language:
            break;
    }
    settings_changed(noted);
}

void MainView::swatch_clicked(std::array<std::uint8_t, 3> colour) {
    const NotedHotkeys noted = note_hotkeys();
    settings_.censor_color = colour;
    settings_changed(noted);
}

void MainView::category_clicked(core::Label label, bool shown) {
    const NotedHotkeys noted = note_hotkeys();
    // A hand-edited file may list a label twice: switching it off removes every entry, switching
    // it on adds it once, at the end.
    std::erase(settings_.labels, label);
    if (!shown) settings_.labels.push_back(label);
    settings_changed(noted);
}

void MainView::remove_image_clicked() {
    const NotedHotkeys noted = note_hotkeys();
    // The imported copy stays in the settings folder; the next import replaces it.
    settings_.censor_image.reset();
    settings_changed(noted);
}

void MainView::pick_image_clicked() {
    auto* panel = new QFileDialog(this);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::ExistingFile);
    const std::string_view confirm =
        core::i18n::tr("Use as censor image", "Als Zensurbild verwenden");
    panel->setLabelText(QFileDialog::Accept,
                        QString::fromUtf8(confirm.data(), static_cast<qsizetype>(confirm.size())));
    // The view is the receiver: a view that is gone never hears the answer.
    connect(panel, &QDialog::finished, this, [this, panel](int result) {
        std::vector<std::filesystem::path> chosen;
        if (result == QDialog::Accepted) {
            for (const QString& file : panel->selectedFiles())
                chosen.emplace_back(QFile::encodeName(file).toStdString());
        }
        import_censor_image(std::move(chosen));
    });
    panel->open();
    if (options_.file_panel_opened) options_.file_panel_opened(*panel);
}

void MainView::check_update_clicked() {
    check_for_update(true);
    render();
}

void MainView::slider_pressed(SliderKind kind, float view_x) {
    dragging_slider_ = static_cast<std::uint8_t>(kind);
    set_slider(kind, form::pointer_position(slider_track(kind), view_x));
}

void MainView::slider_dragged(float view_x, bool left_held) {
    if (dragging_slider_ == kNone) return;
    // The release happened where the view could not see it: the drag is over.
    if (!left_held) {
        dragging_slider_ = kNone;
        return;
    }
    const auto kind = static_cast<SliderKind>(dragging_slider_);
    set_slider(kind, form::pointer_position(slider_track(kind), view_x));
}

void MainView::slider_released() { dragging_slider_ = kNone; }

}  // namespace kestrovane::view
