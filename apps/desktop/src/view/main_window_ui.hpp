#pragma once

// The main window's widget tree, built once by MainView::build_ui as children of the view;
// MainView::render computes the model and apply() changes only what differs.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <map>
#include <string>

#include "view/main_model.hpp"

class QLabel;
class QVBoxLayout;

namespace kestrovane::ui {
class Badge;
class ElidedLabel;
class HeaderButton;
class IconView;
class Link;
class NoticePoint;
class PillButton;
class StateSquare;
class StatusRow;
}  // namespace kestrovane::ui

namespace kestrovane::view {

class MainView;
namespace panels {
class SettingsPanel;
class SourcesPanel;
}  // namespace panels

// The first-run notice: covers the whole view, darkens it and takes every mouse event so nothing
// underneath can be clicked, hovered or scrolled until the terms are accepted.
class TermsOverlay final : public QWidget {
    Q_OBJECT

public:
    explicit TermsOverlay(MainView& view);
    [[nodiscard]] ui::Link* terms_link() const { return terms_link_; }
    [[nodiscard]] ui::Link* privacy_link() const { return privacy_link_; }
    // Every text (and the links' addresses) in the language in effect.
    void retranslate();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ui::Link* terms_link_ = nullptr;
    ui::Link* privacy_link_ = nullptr;
    QLabel* title_ = nullptr;
    std::array<ui::NoticePoint*, 3> points_{};
    QLabel* consent_ = nullptr;
    ui::PillButton* quit_ = nullptr;
    ui::PillButton* accept_ = nullptr;
};

class MainWindowUi {
public:
    // Builds the tree into `view` and places the view's preview in the card.
    explicit MainWindowUi(MainView& view);
    virtual ~MainWindowUi() = default;
    MainWindowUi(const MainWindowUi&) = delete;
    MainWindowUi& operator=(const MainWindowUi&) = delete;

    void apply(const MainModel& model);
    [[nodiscard]] const MainModel& applied() const { return applied_; }

    // --- the parts tests and later panels reach ---------------------------------------------
    [[nodiscard]] ui::Badge* update_badge() const { return badge_; }
    [[nodiscard]] ui::ElidedLabel* source_name() const { return source_name_; }
    [[nodiscard]] QLabel* info_line() const { return info_line_; }
    [[nodiscard]] QWidget* preview_area() const { return preview_area_; }
    [[nodiscard]] QLabel* state_title() const { return state_title_; }
    [[nodiscard]] ui::ElidedLabel* state_subtitle() const { return state_subtitle_; }
    [[nodiscard]] ui::StateSquare* state_square() const { return state_square_; }
    [[nodiscard]] ui::HeaderButton* button(const std::string& id) const;
    [[nodiscard]] const std::array<ui::StatusRow*, 4>& figures() const { return figures_; }
    [[nodiscard]] TermsOverlay* terms_overlay() const { return overlay_; }
    [[nodiscard]] QLabel* live_preview_label() const { return live_preview_; }
    [[nodiscard]] QWidget* sources_slot() const { return sources_slot_; }
    [[nodiscard]] QWidget* settings_slot() const { return settings_slot_; }
    [[nodiscard]] panels::SourcesPanel* sources_panel() const { return sources_panel_; }
    [[nodiscard]] panels::SettingsPanel* settings_panel() const { return settings_panel_; }
    // The panels read the view themselves; MainView::render calls this after apply().
    void refresh_panels();

private:
    QWidget* build_header_bar();
    QWidget* build_body();
    QWidget* build_status_header();

    MainView& view_;
    MainModel applied_;
    bool first_apply_ = true;

    ui::Badge* badge_ = nullptr;
    ui::ElidedLabel* source_name_ = nullptr;
    QLabel* info_line_ = nullptr;
    QWidget* preview_area_ = nullptr;
    QWidget* sources_slot_ = nullptr;
    QWidget* settings_slot_ = nullptr;
    panels::SourcesPanel* sources_panel_ = nullptr;
    panels::SettingsPanel* settings_panel_ = nullptr;
    ui::StateSquare* state_square_ = nullptr;
    QLabel* state_title_ = nullptr;
    ui::ElidedLabel* state_subtitle_ = nullptr;
    std::map<std::string, ui::HeaderButton*> buttons_;
    std::array<ui::StatusRow*, 4> figures_{};
    TermsOverlay* overlay_ = nullptr;
    // The fixed texts follow the language on every apply.
    QLabel* live_preview_ = nullptr;
    void retranslate();
};

}  // namespace kestrovane::view
