#pragma once

// The body-part categories: one setting row per label (the label's text, no hint) with a switch
// "label-<VariantName>" that is on while the label is in `labels`. A click runs
// MainView::category_clicked with the label and what the switch showed.
//
// Thread rules: UI thread only.

#include <QWidget>
#include <vector>

#include "kestrovane/core/types.hpp"
#include "view/main_view.hpp"

namespace kestrovane::ui {
class SettingRow;
class ToggleSwitch;
}  // namespace kestrovane::ui

namespace kestrovane::view::form {

class LabelCheckboxes final : public QWidget {
    Q_OBJECT

public:
    LabelCheckboxes(MainView& view, std::vector<core::Label> categories, QWidget* parent = nullptr);
    // Switch states from the view's labels, texts in the language in effect.
    void refresh();
    [[nodiscard]] ui::ToggleSwitch* toggle(core::Label label) const;

private:
    MainView& view_;
    std::vector<core::Label> categories_;
    std::vector<ui::SettingRow*> rows_;
    std::vector<ui::ToggleSwitch*> switches_;
};

}  // namespace kestrovane::view::form
